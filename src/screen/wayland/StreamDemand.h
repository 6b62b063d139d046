#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// Whether anyone reads a screen-cast stream now. A compositor that casts a monitor reads every
// new picture back for its consumer, which costs it time on its own main loop, where input is
// handled too: a stream nobody watches is better paused. Each reader keeps a hold while it
// reads; the listener hears when the first hold is taken and when the last one goes, on the
// thread that took or dropped it. Holds may be taken and dropped on any thread, and may outlive
// the listener's owner, who clears the listener before it goes.
class StreamDemand : public std::enable_shared_from_this<StreamDemand>
{
public:
    using Listener = std::function<void(bool wanted)>;

    // A hold, dropped with the last copy of the pointer.
    std::shared_ptr<void> hold();
    // Takes no lock, so that the listener's owner may ask while it holds its own.
    bool wanted() const { return m_holds.load() > 0; }
    // Replaces the listener; once this returns, the old one runs no more.
    void setListener(Listener listener);

private:
    void release();

    mutable std::mutex m_mutex;
    std::atomic<int> m_holds{0}; // changed under m_mutex
    Listener m_listener;
};
