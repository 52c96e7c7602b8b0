// The command line.
#include "options.h"

#include "console.h"

// Prints the banner and the usage text, and turns the arguments into an Options, where
// parse_options returns -1 once it has a file name and 1 after printing what is wrong.
void print_banner() {
    console_printf("vorkelin 0.1\n");
    console_printf("----------------------------------\n");
}

void usage(const char *name) {
    console_printf(
        "Usage: %s <options> file\n -x extract file\n -v verbose\n -vv extra verbose\n -o "
        "dump offsets\n \n",
        name);
}

int parse_options(int argc, char **argv, Options &opt) {
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-') {
            // Only the last file name counts.
            opt.filename = arg;
            continue;
        }
        // Only the second character decides (the third too for -vv).
        switch (arg[1]) {
        case 'c':
            opt.mode = RunMode::Check;
            break;
        case 'h':
            // Parsing goes on after the usage text, so -h alone still ends with the missing file
            // name and 1.
            usage(argv[0]);
            break;
        case 'j':
            opt.json = true;
            break;
        case 'k':
            opt.keep_going = true;
            break;
        case 'o':
            opt.dumpoffsets = true;
            break;
        case 't':
            // The next argument is the file, whatever it looks like.
            if (i + 1 == argc) {
                console_printf("Missing filename after %s \n", arg);
                return 1;
            }
            opt.type_sources.push_back(argv[++i]);
            break;
        case 'v':
            opt.verbose = 20;
            // At worst arg[2] is the terminating zero, since arg[1] is 'v'. A later -v sets 30
            // back to 20.
            if (arg[2] == 'v') opt.verbose += 10;
            break;
        case 'x':
            opt.mode = RunMode::Extract;
            break;
        // A lone "-" ends up here too, its second character being the terminating zero.
        default:
            console_printf("Unknown option %s \n", arg);
            return 1;
        }
    }
    if (opt.filename == nullptr) {
        console_printf("Missing filename \n");
        return 1;
    }
    return -1;
}
