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

    // Moves far beyond the screen, up to the 32-bit limit, end at the edge they head for
    // (under Wine, a delta near the limit added to the cursor position wrapped to the other edge).
    constexpr std::int32_t maximum = 2147483647;
    const struct
    {
        std::int32_t dx, dy;
        LONG x, y; // where the move ends; -1 keeps the centre's coordinate
        const char *what;
    } farMoves[] = {
        {maximum, 0, width - 1, -1, "relative 2147483647,0 ends at the right edge"},
        {-maximum, 0, 0, -1, "relative -2147483647,0 ends at the left edge"},
        {0, maximum, -1, height - 1, "relative 0,2147483647 ends at the bottom edge"},
        {0, -maximum - 1, -1, 0, "relative 0,-2147483648 ends at the top edge"},
        {20000, 20000, width - 1, height - 1, "relative 20000,20000 ends in the far corner"},
    };
    for (const auto &row : farMoves) {
        const InputRecord back =
            InputRecord::mouse({32767, 32767, 0, MouseFlag::Move | MouseFlag::Absolute});
        sink.send({&back, 1}, 0);
        const POINT start = cursor();
        const InputRecord farMove = InputRecord::mouse({row.dx, row.dy, 0, MouseFlag::Move});
        sink.send({&farMove, 1}, 0);
        const POINT end = cursor();
        check(end.x == (row.x < 0 ? start.x : row.x) && end.y == (row.y < 0 ? start.y : row.y),
              row.what, end);
    }
    return failures == 0 ? 0 : 1;
}
