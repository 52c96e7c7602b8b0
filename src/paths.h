// Path helpers and the output directory's name.
#pragma once

// The path without its last extension (cut at the last '.' anywhere in it), as new heap text.
char *filename_noext(const char *file);
// 1 when a file or directory of that name exists or cannot be examined, 0 when it does not exist.
int fileordir_present(const char *filedir);
// Creates the output directory beside the bundle and returns its name; ends the process when all
// its names are taken.
char *createoutputdirectory(const char *filename);
