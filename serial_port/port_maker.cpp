/*
 * Chooses the port object that fits a name. A name without a server scheme becomes a SerialComPort
 * with queued writes; a server's name is parsed first, and only a well-formed one causes the
 * network library to be loaded. Each failure on that path still ends in an object, an
 * UnavailablePort, whose open throws the reason, so callers meet it where they already handle
 * ports that do not open.
 */
#include "port_maker.h"

#include "network_module.h"
#include "printable.h"
#include "remote_address.h"
#include "serial_com_port.h"

#include <QCoreApplication>
#include <QLibrary>
#include <cstring>

namespace brenhollow {
namespace {

// A server's port that cannot be had: it fails to open, with the reason, as any port does.
class UnavailablePort final : public ComPort
{
public:
    UnavailablePort(QString name, QString why) : m_name(std::move(name)), m_why(std::move(why)) {}

    [[nodiscard]] QString port() const override { return m_name; }
    // Changes only the name shown: the reason given at construction stays, so another name needs a
    // new object from makePort.
    void setPort(const QString& name) override { m_name = name; }
    [[nodiscard]] bool connected() const override { return false; }
    void open() override { throw PortError(m_why); }
    void close() override {}
    void startOpening() override
    {
        emit openFailed({FailureKind::Failed, 0, shownName(m_name) + QStringLiteral(": ") + m_why,
                         Retry::Never});
    }

protected:
    void sendText(std::string_view) override { throw PortError(m_why, EBADF); }

private:
    QString m_name;
    QString m_why;
};

// Either make is set and why is empty, or make is null and why holds the text for the user.
struct Module
{
    network_module::MakePort make = nullptr;
    QString why;
};

// Beside the program, where the build and the package put it; never a path from outside,
// which would run whatever code it names.
const Module& networkModule()
{
    // Runs once per process and keeps its outcome, so a failed load is not tried again before a
    // restart. Destroying the QLibrary does not unload the library, which keeps the stored
    // function pointer valid.
    static const Module module = [] {
        QLibrary library(QCoreApplication::applicationDirPath() +
                         QStringLiteral("/" BRENHOLLOW_NETWORK_MODULE));
        Module loaded;
        if (!library.load()) {
            loaded.why = QStringLiteral("this program cannot reach servers: its network part "
                                        "could not be loaded (%1)")
                             .arg(library.errorString());
            return loaded;
        }
        // Checked before the entry is looked up: a ComPort made in the module is used here as a
        // C++ object, so both sides must agree on its layout. A missing symbol counts as a
        // mismatch.
        const auto buildId = reinterpret_cast<network_module::BuildId>(
            library.resolve(network_module::kBuildIdSymbol));
        if (!buildId || std::strcmp(buildId(), BRENHOLLOW_BUILD_ID) != 0) {
            loaded.why = QStringLiteral("this program cannot reach servers: its network part "
                                        "%1 belongs to another build")
                             .arg(library.fileName());
            return loaded;
        }
        loaded.make = reinterpret_cast<network_module::MakePort>(
            library.resolve(network_module::kMakePortSymbol));
        if (!loaded.make)
            loaded.why = QStringLiteral("this program cannot reach servers: its network part "
                                        "%1 has no entry")
                             .arg(library.fileName());
        return loaded;
    }();
    return module;
}

} // namespace

std::unique_ptr<ComPort> makePort(const QString& name)
{
    if (isRemotePort(name)) {
        const auto parsed = parseRemotePort(name);
        if (const auto* why = std::get_if<QString>(&parsed))
            return std::make_unique<UnavailablePort>(name, *why);
        const Module& module = networkModule();
        if (!module.make)
            return std::make_unique<UnavailablePort>(name, module.why);
        // The module hands over a bare pointer, owned by the caller from here on; null means it
        // refused the name.
        if (ComPort* port = module.make(name))
            return std::unique_ptr<ComPort>(port);
        return std::make_unique<UnavailablePort>(name, QStringLiteral("not a server's port"));
    }
    auto port = std::make_unique<SerialComPort>();
    port->setPort(name);
    // A stalled device must not hold up the other ports: writes never wait inside the call.
    port->setWriteMode(SerialComPort::WriteMode::Queued);
    return port;
}

} // namespace brenhollow
