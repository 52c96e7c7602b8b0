// Hints: one line on standard error at a dead end that another option gets past, naming that
// option. Standard output stays exactly as it is without them; a run that goes well gets none.
// Every hint's wording is here.
#pragma once
#include "base/failure.h"
#include "io/console.h"

// A bundle whose type table is empty, read without -k.
inline constexpr const char *kHintNoTypeTrees =
    "this bundle has no type trees; -k saves its assets as they are, and -k -t FILE dumps them "
    "under trees borrowed from FILE (another bundle or a folder of bundles)";
// A strict run on a compressed bundle.
inline constexpr const char *kHintCompressed = "this bundle is compressed; -x -k and -l read it";
// A strict run ended at a type it cannot read.
inline constexpr const char *kHintUnknownType =
    "-k also reads unsigned int, short, long long and double values, and saves an asset it "
    "still cannot read, then goes on with the next";
// A strict run ended inside an asset for another reason.
inline constexpr const char *kHintAssetFailed =
    "-k saves the bytes of an asset that cannot be read and goes on with the next";
// Assets without a tree, skipped by a strict run or saved by -k, without -t (printf: the count).
inline constexpr const char *kHintMissingTypesSkipped =
    "assets without a type tree, skipped: %u; -t FILE borrows trees from FILE (another bundle or "
    "a folder of bundles), and -k saves the assets as they are";
inline constexpr const char *kHintMissingTypesSaved =
    "assets without a type tree, saved as they are: %u; -t FILE borrows trees from FILE (another "
    "bundle or a folder of bundles) to dump them";
// A bundle named, but none of -x, -l, -p.
inline constexpr const char *kHintNothingDone =
    "nothing was done: -x extracts the bundle, -l lists its assets, -p rebuilds a bundle from a "
    "directory; --help shows every option";
// An argument of several option letters (printf: the argument, the option it was read as, and
// the options one to an argument).
inline constexpr const char *kHintCrowdedOption =
    "%s was read as %s: only an option's second character counts; write %s";
// "-help" and "-version", read as -h and -v (printf: the argument, the long option).
inline constexpr const char *kHintOneDash = "%s was read as -%c; %s has two dashes";
// An unknown option, and a command line without a file name.
inline constexpr const char *kHintSeeHelp = "--help shows every option";
inline constexpr const char *kHintNoFilename =
    "name a bundle: -x BUNDLE extracts it, -l BUNDLE lists its assets; --help shows every option";
// Several file names where one is used (printf: the last one).
inline constexpr const char *kHintLastBundleExtracted =
    "only the last bundle named, %s, is extracted; -k extracts every one, in order";
inline constexpr const char *kHintLastBundleListed =
    "only the last bundle named, %s, is listed; list one bundle per run";
inline constexpr const char *kHintLastDirectoryRebuilt =
    "only the last directory named, %s, is rebuilt; rebuild one directory per run";
// -p on what -x -j did not write (the second, printf: the directory).
inline constexpr const char *kHintNoManifest =
    "%s has no manifest.json; -p rebuilds from a directory that -x -j wrote (text dumps cannot "
    "be rebuilt)";
inline constexpr const char *kHintNotADirectory =
    "-p takes the directory that -x -j writes, not a file: vorkelin -x -j BUNDLE, then "
    "vorkelin -p DIRECTORY";

// Writes "Hint: ", the formatted text and a line feed to the console's hint descriptor (standard
// error; nothing when it is -1), after everything the console printed so far, so that both in one
// file (2>&1) keep their order. When the console is standard error itself (a listing), the hint is
// a console line. When standard output and standard error are the same file and the console's
// last message left its line open, the hint starts a line of its own. The progress line stands
// aside while it is written.
void print_hint(Console &console, const char *fmt, ...) VORKELIN_PRINTF(2, 3);
