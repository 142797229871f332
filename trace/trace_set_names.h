// The names of one trace set, the one rule that the tap (which writes them)
// and trace_set.h (which finds and reads them) share. Allocation-free and
// header-only, for narrow and wide names alike, so that it runs in the tap.
//
// A trace named BASE is written by one process per file: the first process
// holds BASE, the next ones, while it runs, take writer names 2, 3, ...
// (".2" before the extension of the file's name: plctap-trace.txt,
// plctap-trace.2.txt, ...; a name without extension gets ".2" at its end).
// Each writer's file rotates into its own NAME.1 (plctap-trace.2.txt.1).
#pragma once

#include <stddef.h>

// Writers of one set at the same time; one more process runs untraced.
constexpr unsigned TRACE_SET_WRITERS_MAX = 16;

// What a writer's file becomes when it rotates: NAME + ".1".
constexpr char TRACE_SET_ROTATED_SUFFIX[] = ".1";

// Where the writer number goes in `base` (n characters): before the
// extension of its last part, or at its end.
template <typename Ch>
size_t Trace_Set_Number_At(const Ch* base, size_t n) {
    size_t part = 0;  // start of the last part
    for (size_t i = 0; i < n; ++i) {
        if (base[i] == Ch('\\') || base[i] == Ch('/')) part = i + 1;
    }
    for (size_t i = n; i > part + 1; --i) {
        if (base[i - 1] == Ch('.')) return i - 1;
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
        for (unsigned v = writer; v != 0; v /= 10) reversed[r++] = static_cast<char>('0' + v % 10);
        while (r > 0) digits[d++] = Ch(reversed[--r]);
    }
    size_t length = n + d;
    if (length + 1 > room) return 0;
    for (size_t i = 0; i < at; ++i) out[i] = base[i];
    for (size_t i = 0; i < d; ++i) out[at + i] = digits[i];
    for (size_t i = at; i < n; ++i) out[d + i] = base[i];
    out[length] = Ch(0);
    return length;
}
