#include "PageLink.h"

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
