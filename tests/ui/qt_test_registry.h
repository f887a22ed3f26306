#pragma once

// The QtTest classes of the one test executable. Each file registers its
// class with QUORVEL_QTEST(Class) at its bottom, in place of QTEST_MAIN.

#include <QObject>
#include <memory>

namespace quorvel::test {

using QtTestFactory = std::unique_ptr<QObject> (*)();

// Adds a class under its name; returns true, to initialise a static with.
bool RegisterQtTest(const char* name, QtTestFactory make);

// `ui_tests [Class [QtTest options...]]`: runs the named class, or every
// class in name order when the first argument is none (an option or
// nothing). Each class is made just before its run and gone after it. The
// number of failed classes is returned, or 1 for an unknown name.
int RunQtTests(int argc, char** argv);

}  // namespace quorvel::test

#define QUORVEL_QTEST(TestClass)                                                                 \
    namespace {                                                                                  \
    [[maybe_unused]] const bool registered##TestClass = ::quorvel::test::RegisterQtTest(         \
        #TestClass, []() -> std::unique_ptr<QObject> { return std::make_unique<TestClass>(); }); \
    }
