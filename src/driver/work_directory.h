// The step the scheduled run and the node step take around the benchmark when it runs as
// root in a directory other users may write to: a fresh work directory made and proven to be
// the one made, a command run inside it, and the directory emptied and removed through the
// descriptor held on it. A shell can only name paths there, and another user can rename what
// a path names between two of its commands.
#pragma once

// --work-directory PREFIX [--records DIR] [--remove] -- COMMAND [ARGUMENT...]
//   in the current directory: makes PREFIX followed by six random characters, checks that
//   what it opens is that directory (this user's, made with no permissions at all, empty,
//   right inside the current one), makes it 0700, runs COMMAND inside it, and with --remove
//   then removes it and everything in it, unless COMMAND left KEPT_MARK there. With
//   --records, a record of it is kept in DIR while COMMAND runs, for --remove-killed.
// --remove-killed DIR
//   removes the work directories of the current directory that DIR records and that are
//   still what was made: a random marker inside, which no later directory can have by chance.
// Returns the exit status: COMMAND's (128 + the signal that ended it), or 2 when the
// directory could not be made or proven; -1 when argv asks for neither.
int answer_work_directory(int argc, char** argv);

// What COMMAND leaves in its work directory to keep it: a result file that could not be
// moved out must not go with the directory.
constexpr char kept_mark[] = ".kept-for-its-result";
