#include "X11Keymap.h"

#include <X11/keysym.h>

#include <algorithm>
#include <thread>

X11Keymap::X11Keymap(Display *display) : m_display(display) {}

X11Keymap::~X11Keymap()
{
    bool changed = false;
    for (Slot &slot : m_slots) {
        if (slot.keysym == NoSymbol)
            continue;
        // The last characters typed must still be readable by the clients that receive them.
        waitUntilRested(slot);
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(m_display, slot.code, 2, none, 1);
        changed = true;
    }
    if (changed)
        XSync(m_display, False);
}

void X11Keymap::load()
{
    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(m_display, &minCode, &maxCode);
    int width = 0;
    KeySym *map = XGetKeyboardMapping(m_display, static_cast<KeyCode>(minCode),
                                      maxCode - minCode + 1, &width);
    if (!map)
        return;

    const auto symAt = [&](int code, int column) {
        return column < width ? map[(code - minCode) * width + column] : NoSymbol;
    };
    if (!m_loaded) {
        for (int code = minCode; code <= maxCode; ++code) {
            bool empty = true;
            for (int column = 0; column < width && empty; ++column)
                empty = symAt(code, column) == NoSymbol;
            if (empty)
                m_slots.push_back({static_cast<KeyCode>(code)});
        }
    } else {
        // A spare keycode that now carries a symbol we did not put there belongs to someone
        // else (a new layout, another tool): stop lending it.
        std::erase_if(m_slots, [&](const Slot &slot) {
            return symAt(slot.code, 0) != slot.keysym && !slot.held;
        });
    }

    m_layout.clear();
    // Only group 1 (columns 0 and 1) is reachable without switching groups; prefer the
    // unshifted column so a symbol on two keys is typed without Shift.
    for (int column = 0; column < std::min(width, 2); ++column) {
        for (int code = minCode; code <= maxCode; ++code) {
            const bool spare = std::any_of(m_slots.begin(), m_slots.end(),
                                           [code](const Slot &s) { return s.code == code; });
            const KeySym sym = symAt(code, column);
            if (spare || sym == NoSymbol)
                continue;
            m_layout.try_emplace(sym, Key{static_cast<KeyCode>(code), column == 1});
        }
    }
    XFree(map);
    const auto shift = m_layout.find(XK_Shift_L);
    m_shiftCode = shift != m_layout.end() && !shift->second.shift ? shift->second.code : 0;
    m_loaded = true;
    m_stale = false;
}

X11Keymap::Lookup X11Keymap::keyFor(KeySym keysym)
{
    using Outcome = Lookup::Outcome;
    if (!m_loaded || m_stale)
        load();
    if (keysym == NoSymbol)
        return {};
    if (const auto it = m_layout.find(keysym); it != m_layout.end()) {
        if (!it->second.shift || m_shiftCode != 0)
            return {Outcome::Found, it->second};
    }
    Slot *slot = slotFor(keysym);
    if (!slot) {
        slot = leastRecentlyUsedSlot();
        if (!slot)
            return {};
        if (Clock::now() < restedAt(*slot))
            return {Outcome::Resting, {}};
        remap(*slot, keysym);
    }
    slot->unsent = true;
    return {Outcome::Found, Key{slot->code, false}};
}

X11Keymap::Clock::time_point X11Keymap::nextRestedAt()
{
    const Clock::time_point now = Clock::now();
    const Slot *slot = leastRecentlyUsedSlot();
    return slot ? std::clamp(restedAt(*slot), now, now + reuseDelay) : now;
}

KeyCode X11Keymap::shiftKeycode()
{
    if (!m_loaded || m_stale)
        load();
    return m_shiftCode;
}

void X11Keymap::setHeld(KeyCode code, bool held)
{
    for (Slot &slot : m_slots) {
        if (slot.code == code)
            slot.held = held;
    }
}

void X11Keymap::requestsSent()
{
    const Clock::time_point now = Clock::now();
    for (Slot &slot : m_slots) {
        if (slot.unsent) {
            slot.sentAt = now;
            slot.unsent = false;
        }
    }
}

void X11Keymap::mappingChanged(const XMappingEvent &event)
{
    if (event.request != MappingKeyboard)
        return;
    const bool ours = event.count == 1 &&
                      std::any_of(m_slots.begin(), m_slots.end(),
                                  [&](const Slot &s) { return s.code == event.first_keycode; });
    if (!ours)
        m_stale = true;
}

X11Keymap::Slot *X11Keymap::slotFor(KeySym keysym)
{
    const auto it = std::find_if(m_slots.begin(), m_slots.end(),
                                 [keysym](const Slot &s) { return s.keysym == keysym; });
    return it == m_slots.end() ? nullptr : &*it;
}

X11Keymap::Slot *X11Keymap::leastRecentlyUsedSlot()
{
    // A slot used in the batch being built counts as the newest: its event has not even been
    // sent yet.
    const auto usedAt = [](const Slot &slot) {
        return slot.unsent ? Clock::time_point::max() : slot.sentAt;
    };
    Slot *best = nullptr;
    for (Slot &slot : m_slots) {
        if (!slot.held && (!best || usedAt(slot) < usedAt(*best)))
            best = &slot;
    }
    return best;
}

X11Keymap::Clock::time_point X11Keymap::restedAt(const Slot &slot)
{
    if (slot.keysym == NoSymbol)
        return Clock::time_point::min();
    // Its event has not even been sent: the rest has not started.
    if (slot.unsent)
        return Clock::time_point::max();
    return slot.sentAt + reuseDelay;
}

void X11Keymap::waitUntilRested(Slot &slot)
{
    if (slot.keysym == NoSymbol)
        return;
    if (slot.unsent) {
        XSync(m_display, False);
        requestsSent();
    }
    std::this_thread::sleep_until(restedAt(slot));
}

void X11Keymap::remap(Slot &slot, KeySym keysym)
{
    // The same symbol on both levels types it whatever the Shift state.
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(m_display, slot.code, 2, syms, 1);
    slot.keysym = keysym;
}
