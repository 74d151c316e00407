// Rewriting a data file with one line changed, inserted or left out, so that
// the file on disk is at every moment either the old one or the new one,
// whole: the new content goes to a temporary file beside the data file,
// which is flushed to disk and renamed over it in one step. Every step after
// the path is resolved works on one handle of the file's directory. Lines nobody
// edited are copied byte for byte. The rewrite goes ahead only while the
// file is still the one the window read; two copies of the program that
// rewrite at once take turns on an advisory lock.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace tl {

// What a data file was when it was read: a rewrite refuses a file that is no
// longer this one.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t size = -1;
    timespec mtime{};
};

[[nodiscard]] FileStamp stamp_of(const struct stat& sb);
[[nodiscard]] bool stamp_equal(const FileStamp& a, const FileStamp& b);

enum class RewriteOp {
    replace,       // the record takes the selected line's place
    insert_after,  // the record follows the selected line (after the last one: an append)
    erase,         // the selected line is left out
    restore,       // the bytes `line` become `record` exactly, line ends and all (an undo)
};

struct Rewrite {
    const char* path = "";   // the data file as the user named it; a symbolic link is followed
    FileStamp seen;          // the file as the window read it
    int64_t line_start = 0;  // offset of the selected line
    std::string_view line;   // its bytes as the window read them, line end included
    RewriteOp op = RewriteOp::replace;
    std::string_view record;  // the new line without its line end (not for erase)
};

enum : int {
    RW_OK = 0,
    RW_READ_ONLY = -1,  // the file, or the directory that must take the new one, cannot be written
    RW_CHANGED = -2,    // the file is no longer what the window read: nothing written
    RW_BUSY = -3,       // another program holds the file's lock
    RW_NO_TEMP = -4,    // the temporary file cannot be created
    RW_FAILED = -5,     // a later step failed (a full disk, say); nothing changed
    RW_NOT_OURS = -6,   // another user can change the directory, and it and the file are not ours: not tried
};

// Replaces the data file by its new content. On anything but RW_OK the data
// file is exactly as it was and no temporary file is left; `message` then
// says why, in words for the user. `placed`, when given, receives where the
// new line starts in the new file (for erase: where the line after the one
// left out starts).
[[nodiscard]] int rewrite_file(const Rewrite& rw, std::string* message, int64_t* placed = nullptr);

// Whether a rewrite of the file at path would be tried: the file exists, may
// be written, and so may its directory (where the new file must be made),
// and the owners allow it (RW_NOT_OURS). RW_OK, or the refusal and in
// `message` the words rewrite_file would give for it.
[[nodiscard]] int rewrite_allowed(const char* path, std::string* message);

// The line end a new line takes in a file of this content: CR LF when the
// file has one, else LF (an empty file, a file of one unended line).
[[nodiscard]] std::string_view rewrite_line_end(std::string_view content);

// Steps at which tests may act on the file or the process.
enum class RewriteStep {
    checked,  // lock held, the file found unchanged, nothing written yet
    written,  // the temporary file is complete and flushed, not yet in place
};
void rewrite_set_hook(void (*hook)(RewriteStep));

// How long a rewrite waits for another program's lock; for tests.
void rewrite_set_lock_wait(int ms);

// Whether the new file may be made unnamed (O_TMPFILE); tests turn it off
// to take the way of file systems that have none.
void rewrite_set_unnamed(bool allowed);

}  // namespace tl
