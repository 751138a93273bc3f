// wargs_echo: writes every argument after the program name, one a line, as the start-up
// rewrite left them; with -n first, writes the count and every argument, argv[0] included.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/startup.h"

int tool_main(int argc, char** argv) {
    bool numbered = argc > 1 && std::strcmp(argv[1], "-n") == 0;
    if (numbered) {
        std::printf("%d\n", argc);
        for (int i = 0; i <= argc; ++i) {
            std::printf("%d: %s\n", i, argv[i] != nullptr ? argv[i] : "(null)");
        }
    } else {
        for (int i = 1; i < argc; ++i) {
            std::fputs(argv[i], stdout);
            std::putchar('\n');
        }
    }
    std::exit(std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
}
