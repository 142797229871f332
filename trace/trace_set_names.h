// The names of one trace set, the one rule that the tap (which writes them)
// and trace_set.h (which finds and reads them) share. Allocation-free and
// header-only, for narrow and wide names alike, so that it runs in the tap.
//
// A trace named BASE is written by one process per file: the first process
// holds BASE, the next ones, while it runs, take writer names 2, 3, ...
// (".2" before the extension of the file's name: plctap-trace.txt,
// plctap-trace.2.txt, ...; a name without extension gets ".2" at its end).
// Each writer's file rotates into its own generations NAME.1, NAME.2, ...
// (plctap-trace.2.txt.1), numbered in the order they were closed, each
// compressed later into NAME.N.gz. A process that could not trace leaves a
// line in the set's file of untraced processes (plctap-trace.untraced.txt).
#pragma once

#include <stddef.h>

// Writers of one set at the same time; one more process runs untraced.
constexpr unsigned TRACE_SET_WRITERS_MAX = 16;

// What a writer's first generation is: NAME + ".1"; a compressed one ends ".gz".
constexpr char TRACE_SET_ROTATED_SUFFIX[] = ".1";
constexpr char TRACE_SET_COMPRESSED_SUFFIX[] = ".gz";

// Where the writer number goes in `base` (n characters): before the
// extension of its last part, or at its end.
template <typename Ch>
size_t Trace_Set_Number_At(const Ch* base, size_t n) {
    size_t part = 0;  // start of the last part
    for (size_t i = 0; i < n; ++i) {
        if (base[i] == Ch('\\') || base[i] == Ch('/')) {
            part = i + 1;
        }
    }
    for (size_t i = n; i > part + 1; --i) {
        if (base[i - 1] == Ch('.')) {
            return i - 1;
        }
    }
    return n;
}

// The file of writer `writer` (1 to TRACE_SET_WRITERS_MAX) of the set
// `base` (n characters) into `out`, NUL-terminated; its length, or 0 when it
// does not fit `room`.
template <typename Ch>
size_t Trace_Set_Writer_Name(const Ch* base, size_t n, unsigned writer, Ch* out, size_t room) {
    size_t at = Trace_Set_Number_At(base, n);
    Ch digits[12];
    size_t d = 0;
    if (writer > 1) {
        digits[d++] = Ch('.');
        char reversed[10];
        size_t r = 0;
        for (unsigned v = writer; v != 0; v /= 10) {
            reversed[r++] = static_cast<char>('0' + v % 10);
        }
        while (r > 0) {
            digits[d++] = Ch(reversed[--r]);
        }
    }
    size_t length = n + d;
    if (length + 1 > room) {
        return 0;
    }
    for (size_t i = 0; i < at; ++i) {
        out[i] = base[i];
    }
    for (size_t i = 0; i < d; ++i) {
        out[at + i] = digits[i];
    }
    for (size_t i = at; i < n; ++i) {
        out[d + i] = base[i];
    }
    out[length] = Ch(0);
    return length;
}

// The set's file of untraced processes: ".untraced" where a writer's number goes.
template <typename Ch>
size_t Trace_Set_Marks_Name(const Ch* base, size_t n, Ch* out, size_t room) {
    static const char mark[] = ".untraced";
    const size_t d = sizeof mark - 1;
    size_t at = Trace_Set_Number_At(base, n);
    if (n + d + 1 > room) {
        return 0;
    }
    for (size_t i = 0; i < at; ++i) {
        out[i] = base[i];
    }
    for (size_t i = 0; i < d; ++i) {
        out[at + i] = Ch(mark[i]);
    }
    for (size_t i = at; i < n; ++i) {
        out[d + i] = base[i];
    }
    out[n + d] = Ch(0);
    return n + d;
}

// What follows a writer's file name in the name of one of its generations:
// ".N" (plain) or ".N.gz" (compressed), N from 1. False for anything else.
template <typename Ch>
bool Trace_Set_Generation_Of(const Ch* suffix, size_t n, unsigned* generation, bool* compressed) {
    if (n < 2 || suffix[0] != Ch('.') || suffix[1] < Ch('1') || suffix[1] > Ch('9')) {
        return false;
    }
    unsigned value = 0;
    size_t i = 1;
    for (; i < n && suffix[i] >= Ch('0') && suffix[i] <= Ch('9'); ++i) {
        if (value > 99999999u) {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(suffix[i] - Ch('0'));
    }
    *generation = value;
    if (i == n) {
        *compressed = false;
        return true;
    }
    const char gz[] = ".gz";
    if (n - i != 3) {
        return false;
    }
    for (size_t k = 0; k < 3; ++k) {
        if (suffix[i + k] != Ch(gz[k])) {
            return false;
        }
    }
    *compressed = true;
    return true;
}
