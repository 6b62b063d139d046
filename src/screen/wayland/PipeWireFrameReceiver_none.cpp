#include "PipeWireFrameReceiver.h"

// Built without libpipewire: a Wayland desktop's stream cannot be read, so there is no screen
// to stream there.
struct PipeWireFrameReceiver::Stream
{};

PipeWireFrameReceiver::PipeWireFrameReceiver(std::shared_ptr<LatestFrame> frames,
                                             std::shared_ptr<StreamDemand> demand, QObject *parent)
    : QObject(parent), m_frames(std::move(frames)), m_demand(std::move(demand))
{}

PipeWireFrameReceiver::~PipeWireFrameReceiver() = default;

void PipeWireFrameReceiver::start(int, std::uint32_t)
{
    emit ended(QStringLiteral("this build has no PipeWire support"));
}

void PipeWireFrameReceiver::stop()
{
    m_frames->clear();
}

std::uint64_t PipeWireFrameReceiver::framesReceived() const
{
    return 0;
}
