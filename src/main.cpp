// Entry point of the vorkelin program.
#include "messages.h"
#include "vorkelin.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv) {
    // A console that goes away (output piped into `head`) must not cut the extraction short.
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file size limit a write fails and is reported like any failed write, instead of the
    // process being killed with its other files half written.
    std::signal(SIGXFSZ, SIG_IGN);
    // Console output goes out in large blocks unless someone is watching it live.
    static char console_buffer[1 << 16];
    if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, console_buffer, _IOFBF, sizeof console_buffer);
    vorkelin_exit(vorkelin_main(argc, argv));
}
