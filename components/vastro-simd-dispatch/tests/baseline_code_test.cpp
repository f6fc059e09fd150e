// The portable kernels, the framework and the dispatcher must run on any x86-64 processor:
// their libraries may hold no instruction of a vector extension (no VEX or EVEX encoding, no
// ymm or zmm register). Disassembles them with objdump; skipped where objdump is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

namespace {

std::string disassembly_of(const std::string& library) {
    const std::string command = "objdump -d --no-show-raw-insn '" + library + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string text;
    if (!pipe) return text;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) text += buffer;
    return text;
}

TEST(BaselineCode, LibrariesHoldNoVectorExtensionInstructions) {
    if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no objdump";
    // VEX/EVEX mnemonics start with "v" (vmovups, vfmadd231ps, vzeroupper, ...); the legacy
    // encodings that baseline code uses never do.
    const std::regex wide(R"(\t(v[a-z0-9]+) |%[yz]mm|%k[0-7])");
    std::stringstream libraries(VASTRO_BASELINE_LIBRARIES);
    std::string library;
    while (std::getline(libraries, library, ':')) {
        const std::string text = disassembly_of(library);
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

}  // namespace
