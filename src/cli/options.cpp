// The command line.
#include "cli/options.h"

#include "io/console.h"

void print_banner(Console &console) {
    console_printf(console, "vorkelin 0.1\n");
    console_printf(console, "----------------------------------\n");
}

void usage(Console &console, const char *name) {
    console_printf(
        console,
        "Usage: %s <options> file\n -x extract file\n -v verbose\n -vv extra verbose\n -o "
        "dump offsets\n \n",
        name);
}

int parse_options(int argc, char **argv, Options &opt) {
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-') {
            // The last file name counts, unless -k extracts them all.
            opt.filename = arg;
            opt.filenames.push_back(arg);
            continue;
        }
        // Only the second character decides (the third too for -vv).
        switch (arg[1]) {
        case 'c':
            opt.mode = RunMode::Check;
            break;
        case 'd':
            // The next argument is the directory, whatever it begins with.
            if (i + 1 == argc) {
                opt.error = OptionError::MissingDirectory;
                opt.error_arg = arg;
                return 1;
            }
            opt.outdir = argv[++i];
            break;
        case 'e':
            opt.export_files = true;
            break;
        case 'h':
            ++opt.help_requests;
            break;
        case 'j':
            opt.json = true;
            break;
        case 'k':
            opt.keep_going = true;
            break;
        case 'l':
            opt.mode = RunMode::List;
            break;
        case 'o':
            opt.dumpoffsets = true;
            break;
        case 't':
            // The next argument is the file, whatever it looks like.
            if (i + 1 == argc) {
                opt.error = OptionError::MissingTypeSource;
                opt.error_arg = arg;
                return 1;
            }
            opt.type_sources.push_back(argv[++i]);
            break;
        case 'p':
            opt.mode = RunMode::Rebuild;
            break;
        case 'v':
            opt.verbose = 20;
            if (arg[2] == 'v') opt.verbose += 10;
            break;
        case 'x':
            opt.mode = RunMode::Extract;
            break;
        default:
            opt.error = OptionError::Unknown;
            opt.error_arg = arg;
            return 1;
        }
    }
    if (opt.filename == nullptr) {
        opt.error = OptionError::MissingFilename;
        return 1;
    }
    return -1;
}

void print_start(Console &console, const Options &opt, const char *name) {
    print_banner(console);
    // Nothing but -h prints before parsing ends, so its usage texts come first.
    for (unsigned i = 0; i < opt.help_requests; ++i)
        usage(console, name);
    switch (opt.error) {
    case OptionError::Unknown:
        console_printf(console, "Unknown option %s \n", opt.error_arg);
        break;
    case OptionError::MissingFilename:
        console_printf(console, "Missing filename \n");
        break;
    case OptionError::MissingDirectory:
        console_printf(console, "Missing directory after %s \n", opt.error_arg);
        break;
    case OptionError::MissingTypeSource:
        console_printf(console, "Missing filename after %s \n", opt.error_arg);
        break;
    case OptionError::None:
        break;
    }
}
