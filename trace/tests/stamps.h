// The tap's stamp for the writer's tests.
#pragma once

#include "trace/write.h"

inline trace::WallClock Wall(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                             uint16_t second, uint16_t millisecond) {
    trace::WallClock w;
    w.year = year;
    w.month = month;
    w.day = day;
    w.hour = hour;
    w.minute = minute;
    w.second = second;
    w.millisecond = millisecond;
    return w;
}

inline trace::LineStamp Tap_Stamp(uint64_t elapsed_us, uint32_t thread, const trace::WallClock& wall) {
    trace::LineStamp stamp;
    stamp.elapsed_us = elapsed_us;
    stamp.tap = true;
    stamp.wall = wall;
    stamp.thread = thread;
    return stamp;
}
