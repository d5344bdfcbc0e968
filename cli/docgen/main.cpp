// pindrel-cli-docgen man OUTFILE | bash-completion OUTFILE: the man page and the completion
// script of pindrel-cli, made at build time from its command list.
#include <cstdio>
#include <exception>
#include <string>

#include "cli/docgen/OptionDocs.h"
#include "platform/FileReplace.h"

int main(int argc, char** argv)
{
    using namespace pindrel::cli;
    const std::string kind = argc == 3 ? argv[1] : "";
    if (kind != "man" && kind != "bash-completion") {
        std::fprintf(stderr, "usage: pindrel-cli-docgen man|bash-completion OUTFILE\n");
        return 2;
    }
    try {
        pindrel::replaceFile(argv[2], kind == "man" ? docgen::manPage() : docgen::bashCompletion());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pindrel-cli-docgen: error: %s\n", e.what());
        return 4;
    }
    return 0;
}
