// WindowsInputSink through the real SendInput: absolute moves land on the corner and, for the
// middle of the 0..65535 range, on the centre of the primary screen; a relative move moves
// the cursor the way it was told.

#include "WindowsInputSink.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

int failures = 0;

void check(bool ok, const char *what, POINT p)
{
    std::printf("%s %s (cursor at %ld,%ld)\n", ok ? "PASS" : "FAIL", what, p.x, p.y);
    if (!ok)
        ++failures;
}

POINT cursor()
{
    POINT p{};
    GetCursorPos(&p);
    return p;
}

} // namespace

int main()
{
    WindowsInputSink sink;
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    std::printf("primary screen %dx%d\n", width, height);

    // The display starts with the pointer at its centre: go to the corner first, so the centre
    // check below sees the move. A batch of several records is one call.
    const InputRecord toCorner[] = {
        InputRecord::mouse({0, 0, 0, MouseFlag::Move | MouseFlag::Absolute}),
        InputRecord::mouse({0, 0, 0, MouseFlag::RightDown}),
        InputRecord::mouse({0, 0, 0, MouseFlag::RightUp}),
    };
    sink.send(toCorner, 0);
    const POINT corner = cursor();
    check(corner.x == 0 && corner.y == 0, "absolute 0,0 in a batch is the top-left corner", corner);

    const InputRecord centre =
        InputRecord::mouse({32767, 32767, 0, MouseFlag::Move | MouseFlag::Absolute});
    sink.send({&centre, 1}, 0);
    const POINT atCentre = cursor();
    check(std::abs(atCentre.x - width / 2) <= 1 && std::abs(atCentre.y - height / 2) <= 1,
          "absolute 32767,32767 is the screen centre", atCentre);

    const InputRecord move = InputRecord::mouse({40, -30, 0, MouseFlag::Move});
    sink.send({&move, 1}, 0);
    const POINT moved = cursor();
    check(moved.x > atCentre.x && moved.y < atCentre.y, "relative 40,-30 moves right and up",
          moved);
    return failures == 0 ? 0 : 1;
}
