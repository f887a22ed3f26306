#include "qt_test_registry.h"

#include <QTest>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace quorvel::test {

namespace {

// Made on first use: the files' statics register in no set order.
std::map<std::string, QtTestFactory>& Registry() {
    static std::map<std::string, QtTestFactory> classes;
    return classes;
}

int Run(const std::string& name, QtTestFactory make, std::vector<char*> args) {
    const std::unique_ptr<QObject> tests = make();
    const int failed = QTest::qExec(tests.get(), static_cast<int>(args.size()), args.data());
    if (failed != 0)
        std::fprintf(stderr, "%s: %d failed\n", name.c_str(), failed);
    return failed;
}

}  // namespace

bool RegisterQtTest(const char* name, QtTestFactory make) {
    Registry().emplace(name, make);
    return true;
}

int RunQtTests(int argc, char** argv) {
    std::vector<char*> args{argv[0]};
    const bool named = argc > 1 && argv[1][0] != '-';
    args.insert(args.end(), argv + (named ? 2 : 1), argv + argc);
    if (named) {
        const auto found = Registry().find(argv[1]);
        if (found == Registry().end()) {
            std::fprintf(stderr, "No test class %s; there are:\n", argv[1]);
            for (const auto& [name, make] : Registry())
                std::fprintf(stderr, "  %s\n", name.c_str());
            return 1;
        }
        return Run(found->first, found->second, args) == 0 ? 0 : 1;
    }
    int failedClasses = 0;
    for (const auto& [name, make] : Registry()) {
        if (Run(name, make, args) != 0)
            ++failedClasses;
    }
    return failedClasses;
}

}  // namespace quorvel::test
