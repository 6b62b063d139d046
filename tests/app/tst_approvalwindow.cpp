// The question about a new phone on a real X display, against what a user does while it
// appears: typing goes on going where it went, no key answers it, a click answers only once the
// question has stood for a second and the pointer has come to it, and closing it is an answer.

#include "ApprovalWindow.h"
#include "X11Display.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using Answer = ApprovalPrompt::Answer;
Q_DECLARE_METATYPE(ApprovalPrompt::Answer)

namespace {

QPoint centreOf(const QWidget *widget)
{
    return widget->mapToGlobal(widget->rect().center());
}

} // namespace

class TestApprovalWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void typing_staysWhereItWas_answersNothing();
    void click_answersOnlyOnceAwake_data();
    void click_answersOnlyOnceAwake();
    void closedByTheWindowManager_dismissed();

private:
    // Shows the question and waits until the X server has it on screen.
    ApprovalWindow *showQuestion();

    X11Display x;
    QLineEdit *editor = nullptr;
};

void TestApprovalWindow::init()
{
    QVERIFY(x.isOpen());
    x.warp({5, 5});
    // What the user is typing into when the question comes.
    editor = new QLineEdit;
    editor->setWindowTitle(QStringLiteral("Editor"));
    editor->setGeometry(1000, 600, 400, 40);
    editor->show();
    QVERIFY(x.waitForMapped(QStringLiteral("Editor")));
    editor->activateWindow();
    x.pressKeys(x.findMapped(QStringLiteral("Editor")), {"x"});
    QTRY_COMPARE(editor->text(), QStringLiteral("x"));
}

void TestApprovalWindow::cleanup()
{
    delete editor;
    for (QWidget *window : QApplication::topLevelWidgets())
        delete qobject_cast<ApprovalWindow *>(window);
}

ApprovalWindow *TestApprovalWindow::showQuestion()
{
    auto *window = new ApprovalWindow(QStringLiteral("A phone wants to take control."));
    window->move(100, 100);
    window->show();
    if (!x.waitForMapped(QString::fromLatin1(ApprovalWindow::title)))
        return nullptr;
    return window;
}

void TestApprovalWindow::typing_staysWhereItWas_answersNothing()
{
    const X11Display::WindowId editorWindow = x.focus();
    ApprovalWindow *window = showQuestion();
    QVERIFY(window);
    QSignalSpy answered(window, &ApprovalWindow::answered);
    for (QPushButton *button : window->findChildren<QPushButton *>()) {
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        QVERIFY(!button->isDefault() && !button->autoDefault());
        QVERIFY(!button->text().contains(u'&'));
    }

    // Typing goes on into the editor.
    QVERIFY(x.typeKeys({"space", "Return", "Tab", "a", "d", "o"}));
    QTRY_COMPARE(editor->text(), QStringLiteral("x ado"));
    QCOMPARE(x.focus(), editorWindow);

    // Even given the keyboard by force, awake, with the pointer on it, no key answers it.
    x.click(window->mapToGlobal(QPoint(5, 5)));
    QTRY_VERIFY(window->isAwake());
    const X11Display::WindowId question = x.findMapped(QString::fromLatin1(ApprovalWindow::title));
    for (const QStringList &keys : QList<QStringList>{{"Return"},
                                                      {"space"},
                                                      {"Tab"},
                                                      {"a"},
                                                      {"Alt_L", "a"},
                                                      {"Alt_L", "o"},
                                                      {"d"},
                                                      {"Escape"},
                                                      {"Tab"},
                                                      {"space"}})
        QVERIFY(x.pressKeys(question, keys));
    QTest::qWait(300);
    QCOMPARE(answered.count(), 0);
    QVERIFY(window->isVisible());
}

void TestApprovalWindow::click_answersOnlyOnceAwake_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::newRow("allow once") << Answer::AllowOnce;
    QTest::newRow("always allow") << Answer::AlwaysAllow;
    QTest::newRow("deny") << Answer::Deny;
}

void TestApprovalWindow::click_answersOnlyOnceAwake()
{
    QFETCH(Answer, answer);
    ApprovalWindow *window = showQuestion();
    QVERIFY(window);
    QSignalSpy answered(window, &ApprovalWindow::answered);
    QPushButton *button = window->button(answer);
    QVERIFY(button);

    // A click in the first second lands on a sleeping button.
    x.click(centreOf(button));
    QTest::qWait(100);
    QCOMPARE(answered.count(), 0);
    QVERIFY(!window->isAwake());

    // Standing a second is not enough without the pointer coming to it.
    x.warp({5, 5});
    QTest::qWait(ApprovalWindow::wakeUpMs + 200);
    ApprovalWindow *second = showQuestion();
    QVERIFY(second);
    QTest::qWait(ApprovalWindow::wakeUpMs + 200);
    QVERIFY(!second->isAwake());
    delete second;

    QVERIFY(window->isAwake()); // the first click brought the pointer to it
    x.click(centreOf(button));
    QTRY_COMPARE(answered.count(), 1);
    QCOMPARE(answered.at(0).at(0).value<Answer>(), answer);
    QTRY_VERIFY(!x.findMapped(QString::fromLatin1(ApprovalWindow::title)));
}

void TestApprovalWindow::closedByTheWindowManager_dismissed()
{
    ApprovalWindow *window = showQuestion();
    QVERIFY(window);
    QSignalSpy answered(window, &ApprovalWindow::answered);
    x.requestClose(x.findMapped(QString::fromLatin1(ApprovalWindow::title)));
    QTRY_COMPARE(answered.count(), 1);
    QCOMPARE(answered.at(0).at(0).value<Answer>(), Answer::Dismissed);
}

REMOTE_XVFB_TEST_MAIN(TestApprovalWindow, 1920, 1080)
#include "tst_approvalwindow.moc"
