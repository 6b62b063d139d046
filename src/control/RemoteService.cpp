#include "RemoteService.h"

#include "AccessSwitches.h"
#include "BluetoothServer.h"
#include "PhoneApproval.h"
#include "PlatformInputSink.h"
#include "PlatformScreenGrabber.h"
#include "QSettingsStore.h"
#include "RemoteController.h"
#include "ScreenFrameSource.h"
#include "ScreenSelection.h"
#include "SettingsKeys.h"
#include "WifiServer.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

namespace {

constexpr int addressSettleMs = 200;
constexpr int farewellBeforeSleepMs = 300;

// Lets every phone in: for a program that has no one to ask.
class AllowingPrompt final : public ApprovalPrompt
{
public:
    void ask(const Question &, std::function<void(Answer)> answered) override
    {
        answered(Answer::AllowOnce);
    }
    void cancel() override {}
};

} // namespace

RemoteService::RemoteService(RemoteServices services, QObject *parent)
    : QObject(parent),
      m_inputSink(services.inputSink ? std::move(services.inputSink) : createPlatformInputSink()),
      m_settings(services.settings ? std::move(services.settings)
                                   : std::make_unique<QSettingsStore>()),
      m_prompt(services.approvalPrompt ? std::move(services.approvalPrompt)
                                       : std::make_unique<AllowingPrompt>())
{
    m_screenSelection = std::make_shared<ScreenSelection>(
        ScreenChoice::parse(Settings::readText(*m_settings, Settings::screenChoice).toStdString()),
        [](const std::string &line) { qWarning().noquote() << QString::fromStdString(line); });
    m_inputSink->aimAbsoluteMovesAt(m_screenSelection);

    m_controller = new RemoteController(*m_inputSink, this);
    m_approval = new PhoneApproval(*m_settings, *m_prompt, &PhoneApproval::Clock::now, this);
    m_controller->setApproval(m_approval);
    m_switches = new AccessSwitches(*m_settings, *m_controller, this);

    // Each stream grabs on threads of its own, through a grabber of its own.
    std::function<std::unique_ptr<ScreenGrabber>()> grabbers = services.screenGrabbers;
    if (!grabbers)
        grabbers = createPlatformScreenGrabber;
    const FrameSourceFactory frameSources = [grabbers, selection = m_screenSelection] {
        return std::make_unique<ScreenFrameSource>(grabbers(), createFrameEncoder(), selection);
    };

    // Bluetooth starts first, as it always has.
    auto *bluetooth = services.makeBluetoothServer ? services.makeBluetoothServer(this)
                                                   : new BluetoothServer(this);
    m_transports.push_back(bluetooth);
    m_switches->addTransport(*bluetooth, Settings::bluetoothControl);

    auto *wifi = new WifiServer(services.wifiPort, this, services.discoveryPort);
    wifi->setFrameSourceFactory(frameSources);
    m_transports.push_back(wifi);
    m_switches->addTransport(*wifi, Settings::wifiControl);

    if (services.makeBrowserServer) {
        if (LinkProvider *browser = services.makeBrowserServer(*m_settings, frameSources, this)) {
            m_transports.push_back(browser);
            m_switches->addTransport(*browser, Settings::browserControl);
        }
    }

    // A phone still waiting for the user's answer never keeps a trusted phone out.
    const auto mayReplace = [this](PhoneLink *holder, PhoneLink *newcomer) {
        return m_approval->mayReplace(holder, newcomer);
    };
    for (LinkProvider *transport : m_transports) {
        transport->setReplacePolicy(mayReplace);
        connect(transport, &LinkProvider::linkOpened, m_controller, &RemoteController::attachLink);
    }
    m_controller->setStreamControl({[this](PhoneLink *from, bool enable) {
                                        if (from) {
                                            if (LinkProvider *stream = streamFor(from))
                                                stream->setStreamingEnabled(enable);
                                            return;
                                        }
                                        for (LinkProvider *transport : m_transports)
                                            transport->setStreamingEnabled(false);
                                    },
                                    [this](PhoneLink *from, int profile) {
                                        if (LinkProvider *stream = streamFor(from))
                                            stream->configureStream(profile);
                                    }});

    m_addressWatch =
        services.addressWatch ? std::move(services.addressWatch) : createPlatformAddressWatch();
    m_addressSettle = new QTimer(this);
    m_addressSettle->setSingleShot(true);
    m_addressSettle->setInterval(addressSettleMs);
    connect(m_addressWatch.get(), &AddressWatch::changed, m_addressSettle,
            qOverload<>(&QTimer::start));
    connect(m_addressSettle, &QTimer::timeout, this, &RemoteService::followAddresses);

    m_sleepWatch =
        services.sleepWatch ? std::move(services.sleepWatch) : createPlatformSleepWatch();
    connect(m_sleepWatch.get(), &SleepWatch::aboutToSleep, this, &RemoteService::goToSleep);
    connect(m_sleepWatch.get(), &SleepWatch::wokeUp, this, &RemoteService::wakeUp);

    // However the program is asked to quit, connected phones hear "SERVER_DISCONNECT" first.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &RemoteService::stop);
}

RemoteService::~RemoteService()
{
    disconnect(m_addressWatch.get(), nullptr, this, nullptr);
    disconnect(m_sleepWatch.get(), nullptr, this, nullptr);
    // Each transport's phone ends with it, and the controller lets go of what it held; all of
    // it before the input sink it injects through and the prompt it asks through.
    for (LinkProvider *transport : m_transports) {
        disconnect(transport, nullptr, this, nullptr);
        transport->stopServer();
    }
    for (LinkProvider *transport : m_transports)
        delete transport;
    m_transports.clear();
    delete m_switches;
    delete m_controller;
    delete m_approval;
}

void RemoteService::start()
{
    m_switches->start();
}

void RemoteService::stop()
{
    for (LinkProvider *transport : m_transports)
        transport->stopServer();
}

void RemoteService::followAddresses()
{
    for (LinkProvider *transport : m_transports)
        transport->followAddresses();
}

// A phone hears "SERVER_DISCONNECT" and is let go, with whatever it held, rather than find a
// link that answers nothing after the wake; the ports are closed too, so that nothing is half
// open across the sleep. The computer is told it may sleep once the farewells had their time.
void RemoteService::goToSleep()
{
    qDebug() << "The computer is going to sleep: phones are let go.";
    stop();
    QTimer::singleShot(farewellBeforeSleepMs, m_sleepWatch.get(),
                       [watch = m_sleepWatch.get()] { watch->readyToSleep(); });
}

// Another network may be there after the wake: each way in starts afresh and shows where
// phones find it now.
void RemoteService::wakeUp()
{
    qDebug() << "The computer woke up: listening for phones again.";
    m_switches->start();
}

LinkProvider *RemoteService::transport(PhoneLink::Kind kind) const
{
    for (LinkProvider *t : m_transports) {
        if (t->kind() == kind)
            return t;
    }
    return nullptr;
}

// A transport that carries a stream streams to its own phone; the others' commands reach the
// Wi-Fi stream, as they always have.
LinkProvider *RemoteService::streamFor(PhoneLink *link) const
{
    if (!link)
        return nullptr;
    LinkProvider *own = transport(link->kind());
    if (own && own->carriesStream())
        return own;
    return transport(PhoneLink::Kind::Wifi);
}
