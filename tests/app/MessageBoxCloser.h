#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

// Answers the next modal message box with OK once it is up, and remembers what it said,
// so that start-up paths with real message boxes run unattended.
class MessageBoxCloser : public QObject
{
public:
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int shown = 0;

    void arm()
    {
        auto *timer = new QTimer(this);
        timer->setInterval(5);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            ++shown;
            timer->deleteLater();
            box->button(QMessageBox::Ok)->click();
        });
        timer->start();
    }
};
