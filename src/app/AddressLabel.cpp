#include "AddressLabel.h"

#include <QMouseEvent>

AddressLabel::AddressLabel(QWidget *parent) : QLabel(parent)
{
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setCursor(Qt::PointingHandCursor);
}

void AddressLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && !hasSelectedText() && rect().contains(event->pos()))
        emit clicked();
}
