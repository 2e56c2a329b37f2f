// libzarnerror: the process-wide list of failures recorded by the maker's
// libraries, each thread's most recent failure, and the message texts and
// library tags they share.
#ifndef ZARNERROR_H
#define ZARNERROR_H

// One recorded failure. The three texts are constants (or the runtime's
// message for a system error) that outlive the record; nothing is copied.
struct error_record {
    const char* tag;
    const char* operation;
    const char* message;
};

constexpr int ERROR_LIST_CAPACITY = 8;

struct error_list {
    error_record records[ERROR_LIST_CAPACITY];
    int count;
};

// Shared message texts.
extern const char* const ERR_NO_MEMORY;    // "No memory available"
extern const char* const ERR_NULL_POINTER; // "Null pointer"
extern const char* const ERR_INVALID_ARGS; // "Invalid arguments"

// Library tags.
extern const char* const TAG_ZARNCONFIG;
extern const char* const TAG_ZARNPROCESS;
extern const char* const TAG_ZARNRAW;
extern const char* const TAG_ZARNIMG;
extern const char* const TAG_ZARNKVPL;
extern const char* const TAG_ZARNDRAW;

const char* zarnerror_version(); // "libzarnerror 1.0.0"

// Stores the record when fewer than eight are stored; later failures are
// dropped so the list keeps the first ones. Every call, the ninth and later
// included, also becomes the calling thread's last_error(). Safe to call from
// any thread.
void record_error(const char* tag, const char* operation, const char* message);

// The most recent failure recorded by the calling thread since it started or
// since its last last_error_reset(): three null texts when there is none.
// The message is the thread's own copy, valid until its next record_error();
// a caller that has just seen a call fail reads the reason here.
error_record last_error();

// Forgets the calling thread's last failure, so a caller can tell whether
// the call it is about to make records one.
void last_error_reset();

// Writes "[tag:operation] message" and a line feed to the standard error.
void print_error(const char* tag, const char* operation, const char* message);

// Read access to the list: the number of records and record i (0-based).
// Out-of-range indices give a record of three null texts.
int error_count();
error_record error_at(int index);

// Empties the list and the calling thread's last failure. Only tests call
// this: the program never clears the list.
void error_list_reset();

#endif
