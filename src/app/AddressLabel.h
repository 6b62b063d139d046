#pragma once

#include <QLabel>

// An address line that can be selected for copying, as the others can, and that also answers a
// plain click (one that selected nothing).
class AddressLabel : public QLabel
{
    Q_OBJECT

public:
    explicit AddressLabel(QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};
