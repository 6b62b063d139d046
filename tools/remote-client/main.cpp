// remote-client: a command-line stand-in for the phone app.

#include "ClientOptions.h"
#include "ClientRunner.h"
#include "Protocol.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>
#include <limits>

namespace {

// This raw string is printed as it stands by --help, so the \n in the printf example stays a
// backslash and an n. Nothing ties the text to the option table in main() or to the output of the
// runner; a change there has to be repeated here by hand.
const char *const description =
    R"(A command-line stand-in for the phone: checks a remote server set-up without
the phone, and drives the server in end-to-end tests.

Steps of one run:
  1. Discovery (with --discover): sends "DISCOVER_REMOTE_SERVER" as a UDP
     datagram, by broadcast or to --discover-address, and prints every
     "SERVER_ACK:<host name>:<port>" reply. Without --host the first server
     that answered is used for the next steps.
  2. Connection to --host/--port over TCP, or with --bluetooth over Bluetooth:
     an SDP search of that device for a record of the Serial Port class
     (UUID 0x1101), then an RFCOMM link to the channel the record names, from
     --bluetooth-adapter or the default adapter. Then the handshake: sends
     "CLIENT_HELLO" and waits for "SERVER_READY" (skipped with --no-hello).
     Everything after the connection works the same over either link.
  3. Command lines: "SCREEN:<n>" for --profile, "STREAM:START" for --stream,
     then the COMMAND arguments in order, then (with --stdin, or a COMMAND of
     "-") the lines of standard input as they are typed, --delay ms apart.
  4. Watching: prints every text line and every screen frame the server sends
     ("IMG:", 32-bit big-endian length, JPEG bytes): the size of each frame and
     its decoded dimensions, once a second the frames and bytes per second,
     and at the end a summary. --save-frames writes each frame as a numbered
     JPEG file. The run ends after --frames frames, after --duration seconds,
     when the server closes the link, or (with none of --frames, --duration,
     --until-closed) --linger ms after the last command line.
  --read-delay stops reading for a while after the handshake, like a phone
  that stalls, so the server's send buffer fills up.

Output, one event per line: "discovered: <address> SERVER_ACK:...",
"connected: <host>:<port>", "search: Serial Port service on <address>",
"service: <name> on RFCOMM channel <n>",
"connected: <address> RFCOMM channel <n>", "sent: <line>", "handshake: SERVER_READY",
"line: <text>", "frame <n>: <bytes> bytes, <width>x<height>",
"rate: <f> frames/s, <b> bytes/s", "reading: paused for <ms> ms",
"reading: resumed", "closed: the server closed the connection",
"stats: ...", "error: ...".

Exit codes: 0 done, 1 bad arguments, 2 no connection or no handshake,
3 no server answered the discovery.

Examples:
  remote-client --discover --discover-address 127.0.0.1
  remote-client --host 127.0.0.1 MOUSE:10,-4 "TEXT:hello" KEY:ENTER
  remote-client --bluetooth 00:AA:01:00:00:00 MOUSE:10,-4
  remote-client --host 127.0.0.1 --stream --profile 0 --frames 30 --save-frames /tmp/frames
  printf 'MOUSE:5,5\nBTN:LEFT\n' | remote-client --host 127.0.0.1 --stdin --delay 100)";

// Reads one option as an int and reports a bad value on stderr. *ok is only ever set to false, so
// one flag can gather the result of several calls and a later good value does not hide an earlier
// bad one. With minimum 0, "250" gives 250, while "-5" and "12ms" are both refused. The returned
// number means nothing after a refusal, so the caller must look at the flag before using it.
int toInt(const QCommandLineParser &parser, const QString &name, int minimum, bool *ok)
{
    bool converted = false;
    const int value = parser.value(name).toInt(&converted);
    if (!converted || value < minimum) {
        std::fprintf(stderr, "remote-client: --%s needs a whole number of at least %d\n",
                     qPrintable(name), minimum);
        *ok = false;
    }
    return value;
}

bool isBluetoothAddress(const QString &text)
{
    // Five pairs of hex digits with a colon each, then a sixth pair: 00:AA:01:00:00:00 matches,
    // 00:AA:01:00:00 and 00-AA-01-00-00-00 do not. Being static, the pattern is built once.
    static const QRegularExpression pattern(QStringLiteral("^([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}$"));
    return pattern.match(text).hasMatch();
}

// Checks the two Bluetooth options together and stops at the first problem, so one message is
// printed at most. Without either option set, every test is passed over and the result is true.
bool bluetoothOptionsValid(const QCommandLineParser &parser, const ClientOptions &options)
{
    // Comes first, so that a build without Bluetooth says so instead of complaining about the form
    // of an address it could not use anyway.
    if ((parser.isSet("bluetooth") || parser.isSet("bluetooth-adapter")) &&
        !ClientRunner::bluetoothAvailable()) {
        std::fprintf(stderr, "remote-client: --bluetooth is not available in this build: it was "
                             "built without Qt Bluetooth\n");
        return false;
    }
    if (parser.isSet("bluetooth") && !isBluetoothAddress(options.bluetoothDevice)) {
        std::fprintf(stderr,
                     "remote-client: --bluetooth needs an address like 00:AA:01:00:00:00\n");
        return false;
    }
    if (parser.isSet("bluetooth-adapter") && !isBluetoothAddress(options.bluetoothAdapter)) {
        std::fprintf(
            stderr, "remote-client: --bluetooth-adapter needs an address like 00:AA:01:01:00:01\n");
        return false;
    }
    // The adapter alone would have no effect, since a run without --bluetooth goes over TCP; it is
    // refused rather than ignored.
    if (parser.isSet("bluetooth-adapter") && !parser.isSet("bluetooth")) {
        std::fprintf(stderr, "remote-client: --bluetooth-adapter goes with --bluetooth\n");
        return false;
    }
    // Asks isSet() and not the values, because --port has a default and so holds a value even when
    // nobody typed it.
    if (parser.isSet("bluetooth") &&
        (parser.isSet("host") || parser.isSet("port") || parser.isSet("discover") ||
         parser.isSet("discover-address"))) {
        std::fprintf(stderr, "remote-client: --bluetooth cannot be combined with --host, --port "
                             "or --discover\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("remote-client"));

    // The two defaults appear both in the help texts and as the option values below, so taking
    // them from one place keeps the two in agreement.
    const quint16 discoveryPort = Protocol::defaultDiscoveryPort;
    const quint16 commandPort = Protocol::defaultCommandPort;
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(description));
    parser.addHelpOption();
    // An entry with a value name takes an argument, and one without is a plain switch. The last
    // string, where there is one, is the default: value() returns it when the option is absent,
    // while isSet() stays false. Options read with toInt() unconditionally need such a default,
    // because a missing value would be refused as not being a number.
    parser.addOptions({
        {"discover", "Find servers with a discovery request first."},
        {"discover-address", "Send the discovery request to <address> instead of broadcasting.",
         "address"},
        {"discovery-port",
         QStringLiteral("UDP port of the discovery request (default %1).").arg(discoveryPort),
         "port", QString::number(discoveryPort)},
        {"discover-timeout", "How long to wait for discovery replies (default 2000).", "ms",
         "2000"},
        {"host", "Server to connect to (default: the first discovered, else 127.0.0.1).", "host"},
        {"bind",
         "Connect from this local address (for example 127.0.0.2, to stand in for "
         "another phone).",
         "address"},
        {"port",
         QStringLiteral("TCP port of the server (default: the discovered one, else %1).")
             .arg(commandPort),
         "port", QString::number(commandPort)},
        {"bluetooth",
         ClientRunner::bluetoothAvailable()
             ? QStringLiteral(
                   "Connect over Bluetooth RFCOMM to the Serial Port service of <address>.")
             : QStringLiteral("Not available in this build (built without Qt Bluetooth)."),
         "address"},
        {"bluetooth-adapter",
         ClientRunner::bluetoothAvailable()
             ? QStringLiteral("With --bluetooth: the local adapter to use (default: the default "
                              "adapter).")
             : QStringLiteral("Not available in this build (built without Qt Bluetooth)."),
         "address"},
        {"connect-timeout",
         "How long to wait for the connection, service search included "
         "(default 5000).",
         "ms", "5000"},
        {"no-hello", "Skip the CLIENT_HELLO / SERVER_READY handshake."},
        {"handshake-timeout", "How long to wait for SERVER_READY (default 3000).", "ms", "3000"},
        {"profile", "Send SCREEN:<n> first: 0 low (540p, 30 FPS), other values high.", "n"},
        {"stream", "Send STREAM:START before the command lines."},
        {"stdin", "Also send the lines of standard input, as they come."},
        {"delay", "Pause between two command lines (default 0).", "ms", "0"},
        {"save-frames", "Write each screen frame to <dir>/frame-NNNNNN.jpg.", "dir"},
        {"frames", "Stop after <n> screen frames.", "n"},
        {"duration", "Stop <seconds> after connecting.", "seconds"},
        {"until-closed", "Keep running until the server closes the connection."},
        {"linger", "Without a stop condition, wait this long after the last line (default 500).",
         "ms", "500"},
        {"read-delay", "After the handshake, read nothing for <ms>, like a stalled phone.", "ms"},
    });
    parser.addPositionalArgument("COMMAND",
                                 "Command lines to send, e.g. MOUSE:10,-4 (\"-\": standard input).",
                                 "[COMMAND...]");
    // Does not return for --help, an unknown option or a missing value: Qt prints the text and
    // ends the process itself. A lone "-" is not taken for an option and arrives among the
    // positional arguments.
    parser.process(app);

    ClientOptions options;
    bool ok = true;
    // Naming an address is enough to ask for discovery, so --discover need not be repeated.
    options.discover = parser.isSet("discover") || parser.isSet("discover-address");
    options.discoverAddress = parser.value("discover-address");
    options.discoveryPort = quint16(toInt(parser, "discovery-port", 1, &ok));
    options.discoverTimeoutMs = toInt(parser, "discover-timeout", 0, &ok);
    options.bluetoothDevice = parser.value("bluetooth");
    options.bluetoothAdapter = parser.value("bluetooth-adapter");
    // Needs both Bluetooth values filled in above. A failure only clears the flag, so problems
    // with the options below are still reported in the same run.
    if (!bluetoothOptionsValid(parser, options))
        ok = false;
    options.hostGiven = parser.isSet("host");
    options.host = options.hostGiven ? parser.value("host") : QStringLiteral("127.0.0.1");
    options.bindAddress = parser.value("bind");
    // Needed for the same reason as hostGiven, as --port holds its default when it was not given.
    options.portGiven = parser.isSet("port");
    options.port = quint16(toInt(parser, "port", 1, &ok));
    options.connectTimeoutMs = toInt(parser, "connect-timeout", 0, &ok);
    options.hello = !parser.isSet("no-hello");
    options.handshakeTimeoutMs = toInt(parser, "handshake-timeout", 0, &ok);
    // Has no default, so it is read only when set. The lowest possible int as minimum lets every
    // whole number through, negative ones too; only text that is not an int is refused.
    if (parser.isSet("profile"))
        options.profile = toInt(parser, "profile", std::numeric_limits<int>::min(), &ok);
    options.stream = parser.isSet("stream");
    options.readStdin = parser.isSet("stdin");
    // The place of "-" among the arguments does not matter: "KEY:ENTER - BTN:LEFT" queues
    // KEY:ENTER and BTN:LEFT in that order and turns on standard input, just as --stdin would.
    for (const QString &argument : parser.positionalArguments()) {
        if (argument == QLatin1String("-"))
            options.readStdin = true;
        else
            options.commands.append(argument);
    }
    options.delayMs = toInt(parser, "delay", 0, &ok);
    options.saveFramesDir = parser.value("save-frames");
    // When the option is absent, maxFrames keeps the value ClientOptions gives it. Zero is
    // refused, so a limit from the command line is at least one frame.
    if (parser.isSet("frames"))
        options.maxFrames = toInt(parser, "frames", 1, &ok);
    if (parser.isSet("duration")) {
        options.durationSeconds = parser.value("duration").toDouble(&ok);
        ok = ok && options.durationSeconds > 0;
        if (!ok)
            std::fprintf(stderr, "remote-client: --duration needs a positive number\n");
    }
    options.untilClosed = parser.isSet("until-closed");
    options.lingerMs = toInt(parser, "linger", 0, &ok);
    // Zero is accepted here, unlike for --frames; without the option the field is left untouched.
    if (parser.isSet("read-delay"))
        options.readDelayMs = toInt(parser, "read-delay", 0, &ok);
    if (ok && options.discoveryPort == 0)
        ok = false;
    // Comes after the other checks and only while they have all passed, so a refused command line
    // leaves no directory behind. mkpath() also creates missing parents and succeeds when the
    // directory already exists.
    if (ok && !options.saveFramesDir.isEmpty() && !QDir().mkpath(options.saveFramesDir)) {
        std::fprintf(stderr, "remote-client: cannot create %s\n",
                     qPrintable(options.saveFramesDir));
        ok = false;
    }
    // The single exit for bad arguments, reached before the runner exists, so nothing has been
    // sent at this point.
    if (!ok)
        return ClientRunner::UsageError;

    // Lives on the stack of main() until exec() returns, and is destroyed before app because it
    // was created after it.
    ClientRunner runner(options);
    // Runs start() as the first work of the event loop. Called directly, a run that ended at once
    // would ask the application to quit before exec() had begun, and that request would be lost.
    QTimer::singleShot(0, &runner, &ClientRunner::start);
    // The code the loop is ended with becomes the exit code of the process, which scripts can
    // test.
    return app.exec();
}
