# Unity batches: a target's source files compiled a few at a time as one
# translation unit, which saves parsing and instantiating the same headers
# (Qt, GoogleTest, CLI11, nlohmann/json) once per file.
#
# CMake's own UNITY_BUILD writes each batch with the absolute paths of the
# tree, so a clone in another folder would miss the compiler cache for every
# batch. These batches name their files relative to the project's root, found
# through an include path that the compiler cache rewrites relative to the
# tree, so clones anywhere share what the cache holds.
#
# Every file of a batch must compile next to the others: no two define the
# same name in an unnamed namespace or as a static function, and none leaks a
# using-directive or a macro that changes another.

option(QUORVEL_UNITY_BUILD "Compile the targets' sources as unity batches" ON)
set(QUORVEL_UNITY_BATCH_SIZE 16 CACHE STRING
    "Most source files per unity batch when a target names no size (0: all in one)")

#   quorvel_unity_build(target [BATCH_SIZE n] [SOURCES file.cpp ...])
# Without SOURCES, every .cpp file of the target. BATCH_SIZE: at most n files
# to a batch, as evenly as that allows; 0 puts them all in one. Call it in
# the directory that made the target.
function(quorvel_unity_build target)
    if(NOT QUORVEL_UNITY_BUILD)
        return()
    endif()
    cmake_parse_arguments(ARG "" "BATCH_SIZE" "SOURCES" ${ARGN})
    if(NOT DEFINED ARG_BATCH_SIZE)
        set(ARG_BATCH_SIZE ${QUORVEL_UNITY_BATCH_SIZE})
    endif()
    if(NOT ARG_SOURCES)
        get_target_property(ARG_SOURCES ${target} SOURCES)
    endif()

    set(files)
    foreach(source IN LISTS ARG_SOURCES)
        if(source MATCHES "\\.cpp$" AND NOT source MATCHES "^\\$<")
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                       NORMALIZE OUTPUT_VARIABLE path)
            list(APPEND files ${path})
        endif()
    endforeach()
    list(LENGTH files count)
    if(count LESS 2)
        return()
    endif()
    if(ARG_BATCH_SIZE LESS_EQUAL 0)
        set(ARG_BATCH_SIZE ${count})
    endif()
    # As many batches as the size asks for, their files shared out evenly.
    math(EXPR batch_count "(${count} + ${ARG_BATCH_SIZE} - 1) / ${ARG_BATCH_SIZE}")
    math(EXPR ARG_BATCH_SIZE "(${count} + ${batch_count} - 1) / ${batch_count}")

    # Named after the first file, so that two calls for one target differ.
    list(GET files 0 first)
    cmake_path(GET first STEM stem)
    set(batch_dir ${CMAKE_CURRENT_BINARY_DIR}/unity/${target})
    set(index 0)
    set(content "")
    set(in_batch 0)
    set(batches)
    foreach(path IN LISTS files)
        file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
        string(APPEND content "#include \"${relative}\"\n")
        math(EXPR in_batch "${in_batch} + 1")
        math(EXPR index "${index} + 1")
        if(in_batch EQUAL ARG_BATCH_SIZE OR index EQUAL count)
            list(LENGTH batches number)
            set(batch ${batch_dir}/${stem}_batch${number}.cpp)
            # Written only when it changes, so that a new configure does not
            # make the build compile it again.
            file(CONFIGURE OUTPUT ${batch} CONTENT "${content}" @ONLY)
            list(APPEND batches ${batch})
            set(content "")
            set(in_batch 0)
        endif()
    endforeach()

    set_source_files_properties(${files} PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE ${batches})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    # GCC takes a source included into another for a header, and warns of a
    # class with a member whose type is in an unnamed namespace; one file's
    # classes are never seen by the other files.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
endfunction()
