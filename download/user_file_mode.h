// The permissions of the files made for the user. Pictures and raw files
// are written privately first and given these permissions once complete,
// so that a half-written file is never readable by others.
#ifndef DOWNLOAD_USER_FILE_MODE_H
#define DOWNLOAD_USER_FILE_MODE_H

#include <sys/types.h>

// What the user's umask gives any new file: 0666 less the umask.
mode_t UserFileMode();

#endif
