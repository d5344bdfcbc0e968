/*
 * Hands the arguments to runCli, whose result becomes the exit status.
 */
#include "cli/Cli.h"

int main(int argc, char** argv)
{
    return pindrel::cli::runCli(argc, argv);
}
