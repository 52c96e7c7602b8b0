// Path helpers and the output directory's name.
#pragma once

// The path without the extension of its last component, as new heap text. The extension begins
// at the component's last '.' that has some other character before it within the component:
// "data.old/level" and ".hidden" have none, "x.y.z" gives "x.y".
char *filename_noext(const char *file);
// 1 when a file or directory of that name exists or cannot be examined, 0 when it does not exist.
int fileordir_present(const char *filedir);

// The output directory that was claimed: its name (heap text), and when it could not be created,
// the reason (the errno of the refused creation; 0 when it was created).
struct OutputDirectory {
    char *name;
    int error;
};
// Creates the output directory of the bundle `filename` and returns it. Without `outdir` (-d) it
// goes beside the bundle: the path without its extension, else that name followed by .0 to .99.
// With `outdir`, that directory itself when it can be created; when it exists already, the same
// names inside it, from the bundle's name without its directory part. Ends the process when all
// names are taken.
OutputDirectory createoutputdirectory(const char *filename, const char *outdir);
