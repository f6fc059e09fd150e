// The portable kernels, the framework and the dispatcher must run on any x86-64 processor:
// their libraries may hold no instruction of a vector extension (no VEX or EVEX encoding, no
// ymm or zmm register). And the libraries compiled for wider sets may define no code that
// other objects could define too (weak symbols not tied to their lane type): the linker keeps
// one copy of such code, and it could be the wide one. Uses objdump and nm; skipped without.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string output_of(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string text;
    if (!pipe) return text;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) text += buffer;
    return text;
}

std::vector<std::string> libraries_in(const std::string& list) {
    std::vector<std::string> libraries;
    std::stringstream stream(list);
    for (std::string library; std::getline(stream, library, ':');) libraries.push_back(library);
    return libraries;
}

TEST(BaselineCode, LibrariesHoldNoVectorExtensionInstructions) {
    if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no objdump";
    // VEX/EVEX mnemonics start with "v" (vmovups, vfmadd231ps, vzeroupper, ...); the legacy
    // encodings that baseline code uses never do.
    const std::regex wide(R"(\t(v[a-z0-9]+) |%[yz]mm|%k[0-7])");
    for (const std::string& library : libraries_in(VASTRO_BASELINE_LIBRARIES)) {
        const std::string text =
            output_of("objdump -d --no-show-raw-insn '" + library + "' 2>/dev/null");
        ASSERT_NE(text.find("file format"), std::string::npos) << "could not read " << library;
        std::smatch match;
        std::string function;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == ':' && line.find('<') != std::string::npos) {
                function = line;
            } else if (std::regex_search(line, match, wide)) {
                ADD_FAILURE() << library << ": " << function << "\n  " << line;
                break;
            }
        }
    }
}

TEST(BaselineCode, WideLibrariesShareNoCodeWithOtherObjects) {
    if (std::system("nm --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no nm";
    for (const std::string& library : libraries_in(VASTRO_WIDE_LIBRARIES)) {
        const std::string text = output_of("nm -C '" + library + "' 2>/dev/null");
        ASSERT_NE(text.find(".o:"), std::string::npos) << "could not read " << library;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            const bool weak = line.find(" W ") != std::string::npos;
            const bool own =
                line.find("Avx2") != std::string::npos || line.find("Avx512") != std::string::npos;
            EXPECT_FALSE(weak && !own) << library << ": " << line;
        }
    }
}

}  // namespace
