// Desktop notifications over the session bus, with Qt's D-Bus module.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "vcl/Vcl.h"

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// The icon by its name in the icon theme, as the desktop entry names it.
constexpr const char* kIcon = "trovamel";
// The service's own time to show it.
constexpr int kServiceTimeout = -1;

} // namespace

void ShowDesktopNotification(const std::string& Title, const std::string& Summary, const std::string& Body) {
  QDBusConnection Bus = QDBusConnection::sessionBus();
  if (!Bus.isConnected()) return;
  QDBusMessage Call = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
  Call << QString::fromStdString(Title) << 0u << QString(kIcon) << QString::fromStdString(Summary)
       << QString::fromStdString(Body) << QStringList() << QVariantMap() << kServiceTimeout;
  // Its answer, the notification's number, is of no use here.
  Call.setAutoStartService(true);
  Bus.send(Call);
}
