// Who may drive the PC: the decisions, with the settings in memory, a prompt the test answers
// and a clock it moves; and what the controller does with a phone held back.

#include "FakePhoneLink.h"
#include "PhoneApproval.h"
#include "RecordingInputSink.h"
#include "RemoteController.h"

#include <QSignalSpy>
#include <QTest>

namespace {

using Answer = ApprovalPrompt::Answer;

// Keeps the questions; the test answers them.
class ScriptedPrompt : public ApprovalPrompt
{
public:
    // Only the address is kept, and the callback is parked instead of called, so a phone stays
    // undecided until the test calls answer() or the question is cancelled.
    void ask(const Question &question, std::function<void(Answer)> answered) override
    {
        asked.append(question.address);
        pending = std::move(answered);
        ++open;
    }
    // The callback is dropped without being called: a withdrawn question yields no answer, and
    // whoever withdrew it has to settle the link.
    void cancel() override
    {
        pending = nullptr;
        --open;
        ++cancelled;
    }
    // Needs a question to be pending, since calling an empty std::function throws. The callback is
    // moved out and the state reset before the call, so anything it triggers, such as another
    // ask(), finds the prompt free and is not overwritten afterwards.
    void answer(Answer a)
    {
        auto answered = std::move(pending);
        pending = nullptr;
        --open;
        answered(a);
    }

    QStringList asked;
    std::function<void(Answer)> pending;
    // Up by one for a question, down by one for an answer or a cancel, so 0 means that no question
    // was left standing.
    int open = 0;
    int cancelled = 0;
};

// Member order matters: approval refers to settings, prompt and now, and controller refers to sink
// and is handed approval, so each is built after what it uses and destroyed before it.
struct Rig
{
    MemorySettingsStore settings;
    ScriptedPrompt prompt;
    // Stands still unless a test adds to it, so limits of minutes can be checked on both sides
    // without waiting.
    PhoneApproval::Clock::time_point now = PhoneApproval::Clock::now();
    // The clock lambda holds this, so a Rig has to stay where it was built.
    PhoneApproval approval{settings, prompt, [this] { return now; }};
    RecordingInputSink sink;
    RemoteController controller{sink};

    // The setting is stored before any phone can attach, because attaching is what triggers the
    // decision.
    explicit Rig(bool ask)
    {
        settings.setValue(QLatin1String(PhoneApproval::askKey), ask);
        controller.setApproval(&approval);
    }

    // The decision falls inside attachLink(): on return the link is already let in, held back with
    // a question open, or closed. The caller owns the link and the controller gets a plain
    // pointer, so tests declare phones after the rig and they are destroyed first.
    std::unique_ptr<FakePhoneLink> phone(const QString &address = QStringLiteral("192.0.2.7"),
                                         PhoneLink::Kind kind = PhoneLink::Kind::Wifi)
    {
        auto link = std::make_unique<FakePhoneLink>(kind, address);
        controller.attachLink(link.get());
        return link;
    }
};

} // namespace

Q_DECLARE_METATYPE(ApprovalPrompt::Answer)

class TestPhoneApproval : public QObject
{
    Q_OBJECT

private slots:
    void decisions_data();
    void decisions();
    void deny_refusesTheAddressForTenMinutes();
    void oneQuestionAtATime_othersRefusedUnasked_leavingTakesTheQuestion();
    void unanswered_closedOrTimedOut_deniesTheLinkNotTheAddress();
    void threeDenialsInAMinute_noQuestionForAMinute();
    void mayReplace_onlyATrustedPhoneOverOneWaiting();
    void thisComputer_trustedUnlessSettingsSayOtherwise_data();
    void thisComputer_trustedUnlessSettingsSayOtherwise();
    void trustedPhones_listedAndForgotten();
    void heldBackPhone_greetedAndMayLeave_nothingElseRuns();
    void phone_toldWhereItStandsAndWhyItGoes_data();
    void phone_toldWhereItStandsAndWhyItGoes();
};

// The two "off" rows differ only in the stored list, which must come through untouched. "Allowed
// once" and "always allowed" both let commands run, but only the second adds an entry.
void TestPhoneApproval::decisions_data()
{
    QTest::addColumn<bool>("ask");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<std::optional<Answer>>("answer"); // none: nobody is asked
    QTest::addColumn<bool>("commandsRunAfter");
    QTest::addColumn<bool>("linkOpenAfter");
    QTest::addColumn<QStringList>("storedAfter");

    const QStringList none;
    // An entry is the kind of link, a space and the address. decisions() preloads the same text,
    // so it has to match what an "always allowed" answer writes.
    const QStringList stored{"Wi-Fi 192.0.2.7"};
    QTest::newRow("off: everyone")
        << false << false << std::optional<Answer>() << true << true << none;
    QTest::newRow("off, trusted anyway")
        << false << true << std::optional<Answer>() << true << true << stored;
    QTest::newRow("on, trusted: not asked")
        << true << true << std::optional<Answer>() << true << true << stored;
    QTest::newRow("on, new, allowed once")
        << true << false << std::optional<Answer>(Answer::AllowOnce) << true << true << none;
    QTest::newRow("on, new, always allowed")
        << true << false << std::optional<Answer>(Answer::AlwaysAllow) << true << true << stored;
    QTest::newRow("on, new, denied")
        << true << false << std::optional<Answer>(Answer::Deny) << false << false << none;
    QTest::newRow("on, new, question closed")
        << true << false << std::optional<Answer>(Answer::Dismissed) << false << false << none;
}

void TestPhoneApproval::decisions()
{
    QFETCH(bool, ask);
    QFETCH(bool, trusted);
    QFETCH(std::optional<Answer>, answer);
    QFETCH(bool, commandsRunAfter);
    QFETCH(bool, linkOpenAfter);
    QFETCH(QStringList, storedAfter);

    Rig rig(ask);
    // Has to be stored before the phone attaches, or the lookup would miss it and a question would
    // open.
    if (trusted)
        rig.settings.setValue(QLatin1String(PhoneApproval::trustedKey),
                              QStringList{"Wi-Fi 192.0.2.7"});
    auto phone = rig.phone(QStringLiteral("::ffff:192.0.2.7"));
    phone->receive(QStringLiteral("MOUSE:10,-4")); // sent before any answer
    if (answer) {
        QCOMPARE(rig.prompt.asked, QStringList{"192.0.2.7"});
        QVERIFY(rig.controller.isHeldBack(phone.get()));
        QVERIFY(rig.sink.batches.empty());
        rig.prompt.answer(*answer);
    } else {
        QVERIFY(rig.prompt.asked.isEmpty());
    }
    // What was held back is never run: the user has not seen it.
    const std::size_t afterAnswer = answer ? 0 : 1;
    QCOMPARE(rig.sink.batches.size(), afterAnswer);
    QCOMPARE(!phone->isClosed(), linkOpenAfter);
    phone->receive(QStringLiteral("BTN:RIGHT"));
    // Adds the second command to the count. Not asked: 1, then 2. Allowed: 0, then 1, as the
    // held-back mouse line stays lost. Denied: 0 and still 0.
    QCOMPARE(rig.sink.batches.size(), afterAnswer + (commandsRunAfter ? 1 : 0));
    QCOMPARE(rig.approval.trustedPhones(), storedAfter);
}

void TestPhoneApproval::deny_refusesTheAddressForTenMinutes()
{
    Rig rig(true);
    auto first = rig.phone();
    rig.prompt.answer(Answer::Deny);
    QVERIFY(first->isClosed());

    rig.now += std::chrono::minutes(9);
    auto again = rig.phone();
    QVERIFY(again->isClosed());
    // The test never hangs this phone up, so the close came from the refusal, and it came once.
    QCOMPARE(again->drops, 1);
    QCOMPARE(rig.prompt.asked.size(), 1); // not asked again
    QVERIFY(rig.controller.links().empty());

    // Another phone is asked about as usual meanwhile.
    auto other = rig.phone(QStringLiteral("192.0.2.8"));
    QCOMPARE(rig.prompt.asked.size(), 2);
    // Frees the prompt. With this question still open, the next phone would be refused for that
    // reason and the ten minutes would go untested.
    rig.prompt.answer(Answer::AllowOnce);

    // 9 min plus 1 min 1 s puts the clock 10 min 1 s after the denial, just past the limit.
    rig.now += std::chrono::minutes(1) + std::chrono::seconds(1);
    auto later = rig.phone();
    QVERIFY(!later->isClosed());
    QCOMPARE(rig.prompt.asked.size(), 3);
}

void TestPhoneApproval::oneQuestionAtATime_othersRefusedUnasked_leavingTakesTheQuestion()
{
    Rig rig(true);
    auto a = rig.phone(QStringLiteral("192.0.2.1"));
    auto b = rig.phone(QStringLiteral("AA:BB:CC:DD:EE:FF"), PhoneLink::Kind::Bluetooth);
    auto c = rig.phone(QStringLiteral("192.0.2.3"));
    // The whole list is compared, so it also proves that b and c were closed without a question of
    // their own.
    QCOMPARE(rig.prompt.asked, QStringList{"192.0.2.1"});
    QVERIFY(b->isClosed());
    QVERIFY(c->isClosed());
    QVERIFY(!a->isClosed());
    // A trusted phone is let in meanwhile.
    auto trusted = rig.phone(QStringLiteral("127.0.0.1"));
    QVERIFY(!trusted->isClosed());
    QVERIFY(!rig.controller.isHeldBack(trusted.get()));

    // The phone being asked about leaves: its question closes, and the next one is asked.
    a->hangUp();
    QCOMPARE(rig.prompt.cancelled, 1);
    QCOMPARE(rig.prompt.open, 0);
    auto d = rig.phone(QStringLiteral("192.0.2.4"));
    QCOMPARE(rig.prompt.asked, (QStringList{"192.0.2.1", "192.0.2.4"}));
    rig.prompt.answer(Answer::AllowOnce);
    QVERIFY(!rig.controller.isHeldBack(d.get()));
    // Neither refusal counted as a denial of the address.
    auto again = rig.phone(QStringLiteral("192.0.2.3"));
    // The clock has not moved since this address was refused, so a counted denial would still
    // block it. The earlier question had to be answered first to free the prompt.
    QCOMPARE(rig.prompt.asked.size(), 3);
}

void TestPhoneApproval::unanswered_closedOrTimedOut_deniesTheLinkNotTheAddress()
{
    Rig rig(true);
    // This timeout runs in real time: rig.now never moves here, and the event loop spun by
    // QTRY_VERIFY lets it expire.
    rig.approval.setQuestionTimeout(std::chrono::milliseconds(50));
    auto phone = rig.phone();
    phone->receive(QStringLiteral("MOUSE:10,-4"));
    QTRY_VERIFY(phone->isClosed());
    QCOMPARE(rig.prompt.cancelled, 1);
    QCOMPARE(rig.prompt.open, 0);
    QVERIFY(rig.sink.batches.empty());

    // The address may ask again at once; a question closed by the window manager ends the same.
    auto again = rig.phone();
    // Asked again with the clock unmoved, which an address under a ten-minute denial would not be.
    QCOMPARE(rig.prompt.asked.size(), 2);
    rig.prompt.answer(Answer::Dismissed);
    QVERIFY(again->isClosed());
    QVERIFY(rig.sink.batches.empty());
}

// The answers fall at 0, 25 and 50 s, inside one minute, and a dismissed question counts like a
// denial. Each phone has its own address, so the ten-minute rule for a single address plays no
// part.
void TestPhoneApproval::threeDenialsInAMinute_noQuestionForAMinute()
{
    Rig rig(true);
    QSignalSpy paused(&rig.approval, &PhoneApproval::questionsPausedChanged);
    const QList<Answer> answers{Answer::Deny, Answer::Dismissed, Answer::Deny};
    for (int i = 0; i < 3; ++i) {
        auto phone = rig.phone(QStringLiteral("192.0.2.%1").arg(10 + i));
        rig.prompt.answer(answers[i]);
        QVERIFY(phone->isClosed());
        rig.now += std::chrono::seconds(25);
        // Checked on every round, so a pause that began after one or two denials would fail here.
        QCOMPARE(paused.count(), i == 2 ? 1 : 0);
    }
    QCOMPARE(paused.at(0).at(0).toBool(), true);
    // The clock is at 75 s, 25 s after the third denial, so the pause still holds.
    QVERIFY(rig.approval.questionsPaused());

    // Nobody new is asked about, a trusted phone still gets in.
    auto stranger = rig.phone(QStringLiteral("192.0.2.50"));
    QVERIFY(stranger->isClosed());
    QCOMPARE(rig.prompt.asked.size(), 3);
    auto trusted = rig.phone(QStringLiteral("127.0.0.1"));
    QVERIFY(!trusted->isClosed());

    // 75 + 40 = 115 s, which is 65 s after the third denial. The stranger refused during the pause
    // is then asked about, so that refusal did not count against its address.
    rig.now += std::chrono::seconds(40);
    QVERIFY(!rig.approval.questionsPaused());
    auto later = rig.phone(QStringLiteral("192.0.2.50"));
    QVERIFY(!later->isClosed());
    QCOMPARE(rig.prompt.asked.size(), 4);
}

// The first argument is the link holding the place, the second the newcomer. Neither newcomer is
// attached, so the calls only ask for a verdict and change no link.
void TestPhoneApproval::mayReplace_onlyATrustedPhoneOverOneWaiting()
{
    Rig rig(true);
    auto waiting = rig.phone(QStringLiteral("192.0.2.1"));
    FakePhoneLink trusted(PhoneLink::Kind::Wifi, QStringLiteral("127.0.0.1"));
    FakePhoneLink stranger(PhoneLink::Kind::Wifi, QStringLiteral("192.0.2.2"));
    QVERIFY(rig.approval.mayReplace(waiting.get(), &trusted));
    QVERIFY(!rig.approval.mayReplace(waiting.get(), &stranger));
    // Without a link to replace the answer is no, even for a trusted newcomer.
    QVERIFY(!rig.approval.mayReplace(nullptr, &trusted));

    rig.prompt.answer(Answer::AllowOnce);
    // Allowed, it is a phone like any other and keeps its place.
    QVERIFY(!rig.approval.mayReplace(waiting.get(), &trusted));
}

void TestPhoneApproval::thisComputer_trustedUnlessSettingsSayOtherwise_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("settingTrusts");
    QTest::addColumn<bool>("asked");
    QTest::newRow("127.0.0.1") << "127.0.0.1" << true << false;
    QTest::newRow("::ffff:127.0.0.1") << "::ffff:127.0.0.1" << true << false;
    QTest::newRow("::1") << "::1" << true << false;
    QTest::newRow("another loopback address stands for another host")
        << "127.0.0.2" << true << true;
    QTest::newRow("setting off") << "127.0.0.1" << false << true;
}

void TestPhoneApproval::thisComputer_trustedUnlessSettingsSayOtherwise()
{
    QFETCH(QString, address);
    QFETCH(bool, settingTrusts);
    QFETCH(bool, asked);
    Rig rig(true);
    // Written in every row, so the outcome does not rest on the default.
    rig.settings.setValue(QLatin1String(Settings::trustThisComputer.name), settingTrusts);
    auto phone = rig.phone(address);
    QCOMPARE(rig.prompt.asked.size(), asked ? 1 : 0);
    QCOMPARE(rig.controller.isHeldBack(phone.get()), asked);
}

void TestPhoneApproval::trustedPhones_listedAndForgotten()
{
    Rig rig(true);
    auto a = rig.phone(QStringLiteral("192.0.2.1"));
    rig.prompt.answer(Answer::AlwaysAllow);
    auto b = rig.phone(QStringLiteral("AA:BB:CC:DD:EE:FF"), PhoneLink::Kind::Bluetooth);
    rig.prompt.answer(Answer::AlwaysAllow);
    // Entries come in the order they were trusted, each with its kind of link in front.
    QCOMPARE(rig.approval.trustedPhones(),
             (QStringList{"Wi-Fi 192.0.2.1", "Bluetooth AA:BB:CC:DD:EE:FF"}));
    // Takes the full entry as trustedPhones() lists it, not the bare address.
    rig.approval.forget(QStringLiteral("Wi-Fi 192.0.2.1"));
    QCOMPARE(rig.approval.trustedPhones(), QStringList{"Bluetooth AA:BB:CC:DD:EE:FF"});
    // Forgotten: asked about again next time.
    a->hangUp();
    auto again = rig.phone(QStringLiteral("192.0.2.1"));
    QCOMPARE(rig.prompt.asked.size(), 3);
}

void TestPhoneApproval::heldBackPhone_greetedAndMayLeave_nothingElseRuns()
{
    Rig rig(true);
    auto trusted = rig.phone(QStringLiteral("127.0.0.1"));
    auto waiting = rig.phone(QStringLiteral("192.0.2.9"));
    QVERIFY(rig.controller.isHeldBack(waiting.get()));
    // One line of each sort: greeting, button, text, stream, screen and key combination. Only the
    // greeting may have an effect, so a single reply is expected for six lines.
    for (const char *line :
         {"CLIENT_HELLO", "MOUSE:DOWN", "TEXT:hi", "STREAM:START", "SCREEN:0", "COMBO:WIN+R"})
        waiting->receive(QString::fromLatin1(line));
    QCOMPARE(waiting->sent, QByteArrayList{"SERVER_READY"});
    QVERIFY(trusted->sent.isEmpty()); // its greeting is its own
    QVERIFY(rig.sink.batches.empty());
    // The sink alone would not show a press that was noted but not sent, so the holder is checked
    // as well.
    QCOMPARE(rig.controller.leftButtonHolder(), nullptr);

    waiting->receive(QStringLiteral("CLIENT_DISCONNECT"));
    QVERIFY(waiting->isClosed());
    QVERIFY(!trusted->isClosed()); // the waiting phone cannot drop the other one
    // Leaving by command withdraws the open question, just as a hang-up does.
    QCOMPARE(rig.prompt.cancelled, 1);
}

Q_DECLARE_METATYPE(std::vector<PhoneLink::Standing>)
Q_DECLARE_METATYPE(std::vector<PhoneLink::Ending>)

void TestPhoneApproval::phone_toldWhereItStandsAndWhyItGoes_data()
{
    using S = PhoneLink::Standing;
    using E = PhoneLink::Ending;
    QTest::addColumn<bool>("ask");
    QTest::addColumn<bool>("deniedBefore");
    QTest::addColumn<std::optional<Answer>>("answer");
    QTest::addColumn<std::vector<S>>("standings");
    QTest::addColumn<std::vector<E>>("endings");
    QTest::newRow("nobody asked") << false << false << std::optional<Answer>() << std::vector<S>{}
                                  << std::vector<E>{};
    QTest::newRow("allowed once") << true << false << std::optional<Answer>(Answer::AllowOnce)
                                  << std::vector<S>{S::AwaitingAnswer, S::Allowed}
                                  << std::vector<E>{};
    QTest::newRow("always allowed")
        << true << false << std::optional<Answer>(Answer::AlwaysAllow)
        << std::vector<S>{S::AwaitingAnswer, S::Allowed} << std::vector<E>{};
    QTest::newRow("denied") << true << false << std::optional<Answer>(Answer::Deny)
                            << std::vector<S>{S::AwaitingAnswer} << std::vector<E>{E::Refused};
    QTest::newRow("question closed")
        << true << false << std::optional<Answer>(Answer::Dismissed)
        << std::vector<S>{S::AwaitingAnswer} << std::vector<E>{E::Refused};
    QTest::newRow("denied a minute ago") << true << true << std::optional<Answer>()
                                         << std::vector<S>{} << std::vector<E>{E::Refused};
}

void TestPhoneApproval::phone_toldWhereItStandsAndWhyItGoes()
{
    QFETCH(bool, ask);
    QFETCH(bool, deniedBefore);
    QFETCH(std::optional<Answer>, answer);
    QFETCH(std::vector<PhoneLink::Standing>, standings);
    QFETCH(std::vector<PhoneLink::Ending>, endings);
    Rig rig(ask);
    if (deniedBefore) {
        auto first = rig.phone();
        rig.prompt.answer(Answer::Deny);
        rig.now += std::chrono::minutes(1);
    }
    auto phone = rig.phone();
    if (answer)
        rig.prompt.answer(*answer);
    QCOMPARE(phone->standings, standings);
    QCOMPARE(phone->endings, endings);
    QCOMPARE(phone->isClosed(), !endings.empty());
}

// Runs on a QCoreApplication: the question timeout gets its event loop, and no display is needed.
QTEST_GUILESS_MAIN(TestPhoneApproval)
#include "tst_phoneapproval.moc"
