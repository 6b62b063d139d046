// The desktop portal's remote-desktop session against a portal of the test's own on a private
// D-Bus session bus: the handshake and its options, a refused dialog, the restore token, and
// the ends a session can come to.

#include "PortalSession.h"
#include "PrivateSessionBus.h"
#include "TestPortalThread.h"

#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <fcntl.h>
#include <memory>

namespace {

QStringList members(const QList<TestPortal::Call> &calls)
{
    QStringList names;
    for (const TestPortal::Call &call : calls)
        names << call.member;
    return names;
}

// The vardict a call passed last but one or last, as the method has it.
QVariantMap options(const TestPortal::Call &call)
{
    for (auto it = call.arguments.crbegin(); it != call.arguments.crend(); ++it) {
        if (it->metaType() == QMetaType::fromType<QVariantMap>())
            return it->toMap();
    }
    return {};
}

} // namespace

class TestPortalSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void start_allowed_handshakeInOrderOnOneSession();
    void start_portalVersions_chooseOptions_data();
    void start_portalVersions_chooseOptions();
    void start_clipboard_enabledWherePortalHasOne_data();
    void start_clipboard_enabledWherePortalHasOne();
    void start_dialogAnswered_endsOrRuns_data();
    void start_dialogAnswered_endsOrRuns();
    void start_restoreToken_newTokenReportedOnce_data();
    void start_restoreToken_newTokenReportedOnce();
    void start_refusedRestoreToken_asksAgainOnNewSession();
    void notify_backToBack_oneCallAtATimeInOrderMotionMerged();
    void start_noPortal_endsWithReason_data();
    void start_noPortal_endsWithReason();
    void start_screenCastOnly_castsWithoutDevices_data();
    void start_screenCastOnly_castsWithoutDevices();
    void running_desktopEnds_sessionEndsWithReason_data();
    void running_desktopEnds_sessionEndsWithReason();
    void close_running_portalSessionClosedWithoutEndedSignal();

private:
    // A session on a fresh connection of its own, started, with its end and start watched.
    std::unique_ptr<PortalSession> startSession(const QString &restoreToken = {});
    bool waitUntilRunning(PortalSession &session);

    PrivateSessionBus bus;
    QStringList connectionNames;
};

void TestPortalSession::initTestCase()
{
    QVERIFY2(bus.start(), "dbus-daemon did not start");
}

void TestPortalSession::cleanup()
{
    for (const QString &name : std::as_const(connectionNames))
        QDBusConnection::disconnectFromBus(name);
    connectionNames.clear();
}

std::unique_ptr<PortalSession> TestPortalSession::startSession(const QString &restoreToken)
{
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    connectionNames << name;
    auto session = std::make_unique<PortalSession>(bus.connect(name), restoreToken);
    session->start();
    return session;
}

bool TestPortalSession::waitUntilRunning(PortalSession &session)
{
    return QTest::qWaitFor([&] { return session.state() != PortalSession::State::Starting; },
                           10000) &&
           session.isRunning();
}

void TestPortalSession::start_allowed_handshakeInOrderOnOneSession()
{
    TestPortalThread portal(bus.address());
    QVERIFY(portal.isRegistered());
    const auto session = startSession();
    QSignalSpy started(session.get(), &PortalSession::started);
    QSignalSpy remote(session.get(), &PortalSession::pipeWireRemoteReady);
    QVERIFY(waitUntilRunning(*session));
    QCOMPARE(started.count(), 1);
    QTRY_COMPARE(remote.count(), 1);

    QCOMPARE(members(portal.portal().calls()),
             (QStringList{"GetAll", "GetAll", "CreateSession", "SelectDevices", "SelectSources",
                          "RequestClipboard", "Start", "OpenPipeWireRemote"}));
    const QStringList handles = portal.portal().sessionHandles();
    QCOMPARE(handles.size(), 1);
    for (const QString &member : {QStringLiteral("SelectDevices"), QStringLiteral("SelectSources"),
                                  QStringLiteral("Start"), QStringLiteral("OpenPipeWireRemote")}) {
        const auto calls = portal.portal().calls(member);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().arguments.value(0).toString(), handles.first());
    }
    const QVariantMap devices =
        options(portal.portal().calls(QStringLiteral("SelectDevices")).first());
    QCOMPARE(devices.value(QStringLiteral("types")).toUInt(), 3u);
    const QVariantMap sources =
        options(portal.portal().calls(QStringLiteral("SelectSources")).first());
    QCOMPARE(sources.value(QStringLiteral("types")).toUInt(), 1u);
    QCOMPARE(sources.value(QStringLiteral("multiple")).toBool(), false);
    QCOMPARE(sources.value(QStringLiteral("cursor_mode")).toUInt(), 2u);

    QCOMPARE(session->devices(), 3u);
    QVERIFY(session->stream().has_value());
    QCOMPARE(session->stream()->nodeId, 42u);
    QCOMPARE(session->stream()->size, QSize(1920, 1080));
    QCOMPARE(remote.first().at(1).toUInt(), 42u);
    QVERIFY(fcntl(remote.first().at(0).toInt(), F_GETFD) >= 0);
}

void TestPortalSession::start_portalVersions_chooseOptions_data()
{
    QTest::addColumn<quint32>("remoteDesktopVersion");
    QTest::addColumn<quint32>("cursorModes");
    QTest::addColumn<bool>("screenCast");
    QTest::addColumn<QString>("storedToken");
    QTest::addColumn<QStringList>("expectedMembers");
    QTest::addColumn<QVariantMap>("expectedDeviceOptions"); // without handle_token
    QTest::addColumn<QVariant>("expectedCursorMode");       // invalid: not sent

    const QStringList full{"CreateSession",    "SelectDevices", "SelectSources",
                           "RequestClipboard", "Start",         "OpenPipeWireRemote"};
    QTest::newRow("version 2 without a token asks to persist")
        << 2u << 7u << true << QString() << full << QVariantMap{{"types", 3u}, {"persist_mode", 2u}}
        << QVariant(2u);
    QTest::newRow("version 2 passes the stored token")
        << 2u << 7u << true << QStringLiteral("old-token") << full
        << QVariantMap{{"types", 3u}, {"persist_mode", 2u}, {"restore_token", "old-token"}}
        << QVariant(2u);
    QTest::newRow("version 1 cannot persist, so the token stays unused")
        << 1u << 7u << true << QStringLiteral("old-token") << full << QVariantMap{{"types", 3u}}
        << QVariant(2u);
    QTest::newRow("no embedded cursor: the portal's default")
        << 2u << 1u << true << QString() << full << QVariantMap{{"types", 3u}, {"persist_mode", 2u}}
        << QVariant();
    QTest::newRow("no screen cast: input alone")
        << 2u << 7u << false << QString()
        << QStringList{"CreateSession", "SelectDevices", "RequestClipboard", "Start"}
        << QVariantMap{{"types", 3u}, {"persist_mode", 2u}} << QVariant();
}

void TestPortalSession::start_portalVersions_chooseOptions()
{
    QFETCH(quint32, remoteDesktopVersion);
    QFETCH(quint32, cursorModes);
    QFETCH(bool, screenCast);
    QFETCH(QString, storedToken);
    QFETCH(QStringList, expectedMembers);
    QFETCH(QVariantMap, expectedDeviceOptions);
    QFETCH(QVariant, expectedCursorMode);

    TestPortal::Config config;
    config.remoteDesktopVersion = remoteDesktopVersion;
    config.cursorModes = cursorModes;
    config.screenCast = screenCast;
    TestPortalThread portal(bus.address(), config);
    if (!screenCast)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no screen cast of a monitor"));
    const auto session = startSession(storedToken);
    QVERIFY(waitUntilRunning(*session));
    if (screenCast)
        QTRY_VERIFY(!portal.portal().calls(QStringLiteral("OpenPipeWireRemote")).isEmpty());

    QStringList calls = members(portal.portal().calls());
    calls.removeAll(QStringLiteral("GetAll"));
    QCOMPARE(calls, expectedMembers);
    QVariantMap deviceOptions =
        options(portal.portal().calls(QStringLiteral("SelectDevices")).first());
    QVERIFY(deviceOptions.take(QStringLiteral("handle_token")).toString().size() > 0);
    QCOMPARE(deviceOptions, expectedDeviceOptions);
    if (screenCast) {
        const QVariantMap sources =
            options(portal.portal().calls(QStringLiteral("SelectSources")).first());
        QCOMPARE(sources.value(QStringLiteral("cursor_mode")), expectedCursorMode);
    }
    QCOMPARE(session->stream().has_value(), screenCast);
}

void TestPortalSession::start_clipboard_enabledWherePortalHasOne_data()
{
    QTest::addColumn<bool>("portalHasClipboard");
    QTest::newRow("portal with a clipboard") << true;
    QTest::newRow("portal without one (before 1.17)") << false;
}

void TestPortalSession::start_clipboard_enabledWherePortalHasOne()
{
    QFETCH(bool, portalHasClipboard);
    TestPortal::Config config;
    config.clipboard = portalHasClipboard;
    TestPortalThread portal(bus.address(), config);
    const auto session = startSession();
    QVERIFY(waitUntilRunning(*session));
    // Asked for before the start, on the session being started.
    const QList<TestPortal::Call> requests =
        portal.portal().calls(QStringLiteral("RequestClipboard"));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().arguments.value(0).toString(), session->sessionHandle());
    QCOMPARE(session->clipboardEnabled(), portalHasClipboard);
    session->close();
    QVERIFY(!session->clipboardEnabled());
}

void TestPortalSession::start_dialogAnswered_endsOrRuns_data()
{
    QTest::addColumn<quint32>("response");
    QTest::addColumn<QString>("endReason"); // empty: the session runs

    QTest::newRow("allowed") << 0u << QString();
    QTest::newRow("the user cancels")
        << 1u << QStringLiteral("the user did not allow remote control");
    QTest::newRow("the portal fails")
        << 2u << QStringLiteral("the desktop portal refused the session (response 2)");
}

void TestPortalSession::start_dialogAnswered_endsOrRuns()
{
    QFETCH(quint32, response);
    QFETCH(QString, endReason);

    TestPortal::Config config;
    config.startResponse = response;
    TestPortalThread portal(bus.address(), config);
    const auto session = startSession();
    QSignalSpy ended(session.get(), &PortalSession::ended);
    QSignalSpy started(session.get(), &PortalSession::started);
    QTRY_VERIFY_WITH_TIMEOUT(session->state() != PortalSession::State::Starting, 10000);

    if (endReason.isEmpty()) {
        QVERIFY(session->isRunning());
        QCOMPARE(started.count(), 1);
        QVERIFY(ended.isEmpty());
        QVERIFY(session->notifyPointerMotion(1, 1));
        return;
    }
    QCOMPARE(session->state(), PortalSession::State::Ended);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.first().first().toString(), endReason);
    QCOMPARE(session->notRunningReason(), endReason);
    QCOMPARE(session->userRefused(), response == 1);
    QVERIFY(started.isEmpty());
    // Nothing follows a refused dialog but the session's close, and no input goes out.
    QVERIFY(!session->notifyPointerMotion(1, 1));
    QVERIFY(!session->notifyKeyboardKeycode(30, true));
    QTRY_COMPARE(members(portal.portal().calls()).last(), QStringLiteral("Close"));
    QVERIFY(portal.portal().calls(QStringLiteral("OpenPipeWireRemote")).isEmpty());
}

void TestPortalSession::start_restoreToken_newTokenReportedOnce_data()
{
    QTest::addColumn<QString>("storedToken");
    QTest::addColumn<QString>("portalToken");
    QTest::addColumn<QStringList>("reported");

    QTest::newRow("first run") << QString() << QStringLiteral("token-1") << QStringList{"token-1"};
    QTest::newRow("the portal renews the token")
        << QStringLiteral("token-1") << QStringLiteral("token-2") << QStringList{"token-2"};
    QTest::newRow("the same token again")
        << QStringLiteral("token-2") << QStringLiteral("token-2") << QStringList();
    QTest::newRow("the portal gives none")
        << QStringLiteral("token-2") << QString() << QStringList();
}

void TestPortalSession::start_restoreToken_newTokenReportedOnce()
{
    QFETCH(QString, storedToken);
    QFETCH(QString, portalToken);
    QFETCH(QStringList, reported);

    TestPortal::Config config;
    config.restoreToken = portalToken;
    TestPortalThread portal(bus.address(), config);
    const auto session = startSession(storedToken);
    QSignalSpy tokens(session.get(), &PortalSession::restoreTokenChanged);
    QVERIFY(waitUntilRunning(*session));
    QStringList seen;
    for (const QList<QVariant> &signal : std::as_const(tokens))
        seen << signal.first().toString();
    QCOMPARE(seen, reported);
}

void TestPortalSession::start_refusedRestoreToken_asksAgainOnNewSession()
{
    TestPortal::Config config;
    config.refusedRestoreToken = QStringLiteral("edited by hand");
    TestPortalThread portal(bus.address(), config);
    const auto session = startSession(config.refusedRestoreToken);
    QSignalSpy tokens(session.get(), &PortalSession::restoreTokenChanged);
    QVERIFY(waitUntilRunning(*session));

    QStringList seen;
    for (const QList<QVariant> &signal : std::as_const(tokens))
        seen << signal.first().toString();
    QCOMPARE(seen, (QStringList{QString(), QStringLiteral("token-1")}));
    const auto selects = portal.portal().calls(QStringLiteral("SelectDevices"));
    QCOMPARE(selects.size(), 2);
    QCOMPARE(options(selects.at(0)).value(QStringLiteral("restore_token")).toString(),
             config.refusedRestoreToken);
    QVERIFY(!options(selects.at(1)).contains(QStringLiteral("restore_token")));
    QCOMPARE(options(selects.at(1)).value(QStringLiteral("persist_mode")).toUInt(), 2u);
    // The refused session is closed; the user is asked once, on a session of its own.
    const QString refusedHandle = selects.at(0).arguments.value(0).toString();
    const QString askingHandle = selects.at(1).arguments.value(0).toString();
    QVERIFY(refusedHandle != askingHandle);
    QTRY_COMPARE(portal.portal().calls(QStringLiteral("Close")).size(), 1);
    QCOMPARE(portal.portal().calls(QStringLiteral("Close")).first().path, refusedHandle);
    QCOMPARE(portal.portal().sessionHandles(), QStringList{askingHandle});
    QCOMPARE(portal.portal().calls(QStringLiteral("Start")).size(), 1);
}

void TestPortalSession::notify_backToBack_oneCallAtATimeInOrderMotionMerged()
{
    TestPortal::Config config;
    config.notifyReplyDelayMs = 30;
    TestPortalThread portal(bus.address(), config);
    const auto session = startSession();
    QVERIFY(waitUntilRunning(*session));
    portal.portal().clearCalls();

    // All while the first call waits for its answer.
    QVERIFY(session->notifyKeyboardKeycode(29, true));
    QVERIFY(session->notifyPointerMotionAbsolute(10, 10));
    QVERIFY(session->notifyPointerMotionAbsolute(20, 30));
    QVERIFY(session->notifyPointerMotion(1, 2));
    QVERIFY(session->notifyPointerMotion(3, 4));
    QVERIFY(session->notifyKeyboardKeycode(29, false));

    const auto notifies = [&] {
        QList<TestPortal::Call> found;
        for (const TestPortal::Call &call : portal.portal().calls()) {
            if (call.member.startsWith(QLatin1String("Notify")))
                found << call;
        }
        return found;
    };
    QTRY_COMPARE(notifies().size(), 4);
    QTest::qWait(100); // a call too many would show
    const QList<TestPortal::Call> calls = notifies();
    QCOMPARE(members(calls), (QStringList{"NotifyKeyboardKeycode", "NotifyPointerMotionAbsolute",
                                          "NotifyPointerMotion", "NotifyKeyboardKeycode"}));
    QCOMPARE(calls.at(0).arguments.mid(2), (QVariantList{29, 1u}));
    QCOMPARE(calls.at(1).arguments.mid(2), (QVariantList{42u, 20.0, 30.0}));
    QCOMPARE(calls.at(2).arguments.mid(2), (QVariantList{4.0, 6.0}));
    QCOMPARE(calls.at(3).arguments.mid(2), (QVariantList{29, 0u}));
    QCOMPARE(portal.portal().mostUnansweredNotifies(), 1);
}

void TestPortalSession::start_noPortal_endsWithReason_data()
{
    QTest::addColumn<bool>("portalPresent");
    QTest::addColumn<QString>("reasonStart");

    QTest::newRow("nobody owns the portal's name")
        << false << QStringLiteral("no desktop portal on the session bus");
    QTest::newRow("a portal without RemoteDesktop")
        << true << QStringLiteral("the desktop portal offers no remote desktop (");
}

void TestPortalSession::start_noPortal_endsWithReason()
{
    QFETCH(bool, portalPresent);
    QFETCH(QString, reasonStart);

    TestPortal::Config config;
    config.remoteDesktop = false;
    std::unique_ptr<TestPortalThread> portal;
    if (portalPresent)
        portal = std::make_unique<TestPortalThread>(bus.address(), config);
    const auto session = startSession();
    QSignalSpy ended(session.get(), &PortalSession::ended);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
    QVERIFY2(ended.first().first().toString().startsWith(reasonStart),
             qPrintable(ended.first().first().toString()));
    QCOMPARE(session->state(), PortalSession::State::Ended);
}

void TestPortalSession::start_screenCastOnly_castsWithoutDevices_data()
{
    QTest::addColumn<quint32>("screenCastVersion");
    QTest::addColumn<QString>("storedToken");
    QTest::addColumn<QVariantMap>("expectedSourceOptions"); // without handle_token

    const QVariantMap plain{{"types", 1u}, {"multiple", false}, {"cursor_mode", 2u}};
    QVariantMap persisting = plain;
    persisting.insert(QStringLiteral("persist_mode"), 2u);
    QVariantMap restoring = persisting;
    restoring.insert(QStringLiteral("restore_token"), QStringLiteral("old-token"));
    QTest::newRow("version 4 without a token asks to persist") << 4u << QString() << persisting;
    QTest::newRow("version 4 passes the stored token")
        << 4u << QStringLiteral("old-token") << restoring;
    QTest::newRow("version 3 cannot persist, so the token stays unused")
        << 3u << QStringLiteral("old-token") << plain;
}

void TestPortalSession::start_screenCastOnly_castsWithoutDevices()
{
    QFETCH(quint32, screenCastVersion);
    QFETCH(QString, storedToken);
    QFETCH(QVariantMap, expectedSourceOptions);

    // A wlroots desktop's portal: a screen cast and no remote desktop.
    TestPortal::Config config;
    config.remoteDesktop = false;
    config.screenCastVersion = screenCastVersion;
    TestPortalThread portal(bus.address(), config);
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    connectionNames << name;
    PortalSession session(bus.connect(name), storedToken, nullptr, PortalSession::Kind::ScreenCast);
    QSignalSpy remote(&session, &PortalSession::pipeWireRemoteReady);
    session.start();
    QVERIFY(waitUntilRunning(session));
    QTRY_COMPARE(remote.count(), 1);

    const QList<TestPortal::Call> calls = portal.portal().calls();
    QCOMPARE(members(calls), (QStringList{"GetAll", "CreateSession", "SelectSources", "Start",
                                          "OpenPipeWireRemote"}));
    for (const TestPortal::Call &call : calls)
        QVERIFY2(!call.interface.endsWith(QLatin1String("RemoteDesktop")), qPrintable(call.member));
    QVariantMap sources = options(portal.portal().calls(QStringLiteral("SelectSources")).first());
    QVERIFY(sources.take(QStringLiteral("handle_token")).toString().size() > 0);
    QCOMPARE(sources, expectedSourceOptions);
    QCOMPARE(session.stream()->nodeId, 42u);
    // Input is not this session's to send.
    QCOMPARE(session.devices(), 0u);
    QVERIFY(!session.notifyPointerMotion(1, 1));
    QVERIFY(!session.notifyKeyboardKeycode(30, true));
}

void TestPortalSession::running_desktopEnds_sessionEndsWithReason_data()
{
    QTest::addColumn<bool>("portalLeaves");
    QTest::addColumn<QString>("reason");

    QTest::newRow("the desktop closes the session")
        << false << QStringLiteral("the desktop closed the remote desktop session");
    QTest::newRow("the portal leaves the bus")
        << true << QStringLiteral("the desktop portal left the session bus");
}

void TestPortalSession::running_desktopEnds_sessionEndsWithReason()
{
    QFETCH(bool, portalLeaves);
    QFETCH(QString, reason);

    TestPortalThread portal(bus.address());
    const auto session = startSession();
    QSignalSpy ended(session.get(), &PortalSession::ended);
    QVERIFY(waitUntilRunning(*session));
    const QString handle = portal.portal().sessionHandles().value(0);
    portal.run([&](TestPortal &p) {
        if (portalLeaves)
            p.unregister();
        else
            p.closeSession(handle);
    });
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(ended.first().first().toString(), reason);
    QVERIFY(!session->isRunning());
    // Only input counts here: a call the session sent before the end (the PipeWire remote's)
    // may still be recorded by the portal's thread after it.
    QVERIFY(!session->notifyPointerMotion(5, 5));
    QTest::qWait(50);
    const QStringList calls = members(portal.portal().calls());
    QVERIFY2(!calls.join(' ').contains(QLatin1String("Notify")), qPrintable(calls.join(' ')));
}

void TestPortalSession::close_running_portalSessionClosedWithoutEndedSignal()
{
    TestPortalThread portal(bus.address());
    const auto session = startSession();
    QSignalSpy ended(session.get(), &PortalSession::ended);
    QVERIFY(waitUntilRunning(*session));
    const QString handle = portal.portal().sessionHandles().value(0);

    // close() waits for the portal's answer, so the record is complete when it returns.
    session->close();
    const auto closes = portal.portal().calls(QStringLiteral("Close"));
    QCOMPARE(closes.size(), 1);
    QCOMPARE(closes.first().path, handle);
    QVERIFY(portal.portal().sessionHandles().isEmpty());
    QCOMPARE(session->state(), PortalSession::State::Ended);
    QVERIFY(ended.isEmpty());
    // Closing twice, and the destructor's close, send nothing more.
    session->close();
    QCOMPARE(portal.portal().calls(QStringLiteral("Close")).size(), 1);
}

QTEST_GUILESS_MAIN(TestPortalSession)
#include "tst_portalsession.moc"
