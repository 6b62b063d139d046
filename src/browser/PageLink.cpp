#include "PageLink.h"

#include "PageVideoLine.h"

#include <utility>

PageLink::LinkEnding PageLink::linkEnding(Ending why)
{
    switch (why) {
    case Ending::Closed:
        break;
    case Ending::Refused:
        return {refusedCode, QStringLiteral("refused")};
    case Ending::PlaceTaken:
        return {placeTakenCode, QStringLiteral("another phone")};
    case Ending::Renewed:
        return {renewedCode, QStringLiteral("renewed")};
    }
    return {closedCode, QStringLiteral("closed")};
}

bool PageLink::tookVideoLine(const QByteArray &line)
{
    switch (PageVideoLine::parse(line)) {
    case PageVideoLine::Kind::NotVideo:
        return false;
    case PageVideoLine::Kind::WantsH264:
        m_wantsVideo = true;
        break;
    case PageVideoLine::Kind::WantsJpeg:
        m_wantsVideo = false;
        break;
    case PageVideoLine::Kind::KeyFrame:
        m_keyFrameAsked = true;
        break;
    case PageVideoLine::Kind::Unknown:
        break;
    }
    return true;
}

bool PageLink::takeKeyFrameRequest()
{
    return std::exchange(m_keyFrameAsked, false);
}
