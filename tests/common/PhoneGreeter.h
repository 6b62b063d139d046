#pragma once

#include "LinkProvider.h"
#include "NullInputSink.h"
#include "RemoteController.h"

// Answers phones' greetings the way the program does, through the controller, injecting
// nothing: for tests of a transport alone, whose phones say "CLIENT_HELLO" first.
class PhoneGreeter
{
public:
    explicit PhoneGreeter(LinkProvider &transport)
    {
        QObject::connect(&transport, &LinkProvider::linkOpened, &m_controller,
                         &RemoteController::attachLink);
    }

private:
    NullInputSink m_sink;
    RemoteController m_controller{m_sink};
};
