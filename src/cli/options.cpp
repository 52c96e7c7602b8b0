// The command line.
#include "cli/options.h"

#include "io/console.h"
#include "io/hint.h"

#include <cstring>
#include <string>

namespace {

// Turns argv into an Options record and prints the texts that belong to the command line. Parsing
// and printing are kept apart: parse_options only records the mode, the first error and the
// arguments worth a hint, and print_start and print_command_line_hints read those fields
// afterwards. The caller can thus pick the output stream once the mode is known, before anything
// is printed. The recorded names and arguments point into argv and are not copied, so argv must
// outlive the record.
constexpr const char *kNameAndVersion = "vorkelin 0.1";

// Whether an argument of several letters is one option as it stands: -vv, and -vvv and so on,
// which read as -vv.
bool only_vs(const char *arg) {
    // Starts behind the dash, so "-vvv" passes and "-vx" fails at the x.
    for (const char *p = arg + 1; *p != '\0'; ++p)
        if (*p != 'v') return false;
    return true;
}

// The options that an argument of several letters may have meant, one to an argument: "-x -k -j"
// for -xkj (-vv staying one), "-d out" for -dout.
std::string one_to_an_argument(const char *arg) {
    // -d and -t take a value, so what follows either letter is shown as that value instead of
    // being split into options.
    if (arg[1] == 'd' || arg[1] == 't') return std::string(arg, 2) + ' ' + (arg + 2);
    std::string options;
    for (const char *p = arg + 1; *p != '\0'; ++p) {
        if (!options.empty()) options += ' ';
        options += '-';
        options += *p;
        // Takes the second v into the same option and steps over it, so "-xvvv" becomes "-x -vv
        // -v".
        if (*p == 'v' && p[1] == 'v') options += *++p;
    }
    return options;
}

} // namespace

void print_banner(Console &console) {
    console_printf(console, "%s\n", kNameAndVersion);
    console_printf(console, "----------------------------------\n");
}

void print_version(Console &console) {
    console_printf(console, "%s\n", kNameAndVersion);
}

void print_help(Console &console, const char *name) {
    // Each of the three usage lines has its own %s, so the number of name arguments at the end
    // must change along with them.
    console_printf(console,
                   "Usage: %s -x [-e] [-j] [-k] [-o] [-t FILE]... [-v|-vv] [-d DIR] BUNDLE...\n"
                   "       %s -l [-j] [-t FILE]... BUNDLE\n"
                   "       %s -p DIRECTORY\n"
                   "Unpacks a raw asset bundle: a dump file per asset, in a new directory.\n"
                   "\n"
                   "One option to an argument: -x -k -j, not -xkj (only the second character\n"
                   "counts). Options and names stand in any order; -d and -t take the next one.\n"
                   "\n"
                   "  -x         extract the bundle (without -x, -l or -p nothing is done)\n"
                   "  -l         list the bundle's assets on standard output, writing nothing\n"
                   "  -p         rebuild a bundle from the directory that -x -j wrote\n"
                   "  -e         also export pictures, texts and models beside the dumps\n"
                   "  -j         write JSON dumps, and the manifest that -p needs\n"
                   "  -k         keep going: save what cannot be read; extract every bundle\n"
                   "  -t FILE    borrow type trees from FILE, a bundle or a folder; repeatable\n"
                   "  -d DIR     put the output directory there (DIR when new, else inside)\n"
                   "  -o         show each value's position in the bundle in the dumps\n"
                   "  -v         accepted; shows nothing more\n"
                   "  -vv        print a parse trace of every record read\n"
                   "  -c         accepted; does nothing\n"
                   "  -h         print the short usage text and go on\n"
                   "  --help     print this text\n"
                   "  --version  print the name and version\n"
                   "\n"
                   "Exit status: 0 done, 1 command line or memory, 2 some assets only saved\n"
                   "(-k), 255 failed. Hints on standard error name the option that gets past\n"
                   "a dead end. See man vorkelin.\n",
                   name, name, name);
}

void usage(Console &console, const char *name) {
    console_printf(
        console,
        "Usage: %s <options> file\n -x extract file\n -v verbose\n -vv extra verbose\n -o "
        "dump offsets\n \n",
        name);
}

// The mode is overwritten each time, so the last of -x, -l, -p and -c wins: "-x -l a" lists. What
// was set before an error stays set, and the caller still relies on it, for instance to send the
// messages of a failed -l command line to standard error.
int parse_options(int argc, char **argv, Options &opt) {
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // The two long options, whole; any other argument that begins with "--" is unknown.
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "--version") == 0) {
            // The third character tells the two apart. Returning here skips the filename check
            // below, so neither needs a bundle.
            opt.mode = arg[2] == 'h' ? RunMode::Help : RunMode::Version;
            return -1;
        }
        if (arg[0] != '-') {
            // The last file name counts, unless -k extracts them all.
            opt.filename = arg;
            // For "a b", filename ends as b while filenames holds a and b in that order.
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
            // Advancing i keeps the value from being parsed again as an option or a filename. A
            // repeated -d replaces the earlier directory.
            opt.outdir = argv[++i];
            break;
        case 'e':
            opt.export_files = true;
            break;
        case 'h':
            // A count and not a flag, because print_start repeats the usage text for each -h.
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
            // Sources add up in argument order, unlike -d, where the last one counts.
            opt.type_sources.push_back(argv[++i]);
            break;
        case 'p':
            opt.mode = RunMode::Rebuild;
            break;
        case 'v':
            opt.verbose = 20;
            // Gives 20 for -v and 30 for -vv or longer. Each such argument starts again from 20,
            // so "-vv -v" ends at 20.
            if (arg[2] == 'v') opt.verbose += 10;
            break;
        case 'x':
            opt.mode = RunMode::Extract;
            break;
        default:
            // A lone "-" also ends here, its second character being the terminator, which is why
            // the code below the switch may read arg[2].
            opt.error = OptionError::Unknown;
            opt.error_arg = arg;
            return 1;
        }
        // The argument has already taken effect through its first letter; it is kept only for the
        // hint. "-xkj" has set the extract mode and is recorded, "-vvv" is not.
        if (arg[2] != '\0' && !only_vs(arg)) opt.crowded_options.push_back(arg);
    }
    // Checked after the loop, since names may stand anywhere among the options. It holds for -c
    // and for no mode at all, too.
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
    // Parsing stops at its first error, so at most one message appears. A missing filename has no
    // argument to show, and error_arg stays unused there.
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

void print_command_line_hints(Console &console, const Options &opt) {
    for (const char *arg : opt.crowded_options) {
        // Parsing took "-help" as -h and "-version" as -v. Splitting them into single letters
        // would mislead, so the hint names the long option instead.
        if (std::strcmp(arg, "-help") == 0 || std::strcmp(arg, "-version") == 0)
            print_hint(console, kHintOneDash, arg, arg[1], arg[1] == 'h' ? "--help" : "--version");
        else
            print_hint(console, kHintCrowdedOption, arg,
                       arg[1] == 'v' && arg[2] == 'v' ? "-vv" : std::string(arg, 2).c_str(),
                       one_to_an_argument(arg).c_str());
    }
    // These can follow the hints above: "-xk" without a name yields one for the crowded argument
    // and one for the missing filename.
    if (opt.error == OptionError::Unknown) print_hint(console, "%s", kHintSeeHelp);
    if (opt.error == OptionError::MissingFilename) print_hint(console, "%s", kHintNoFilename);
}
