/*
 * Loads the SVG icons and bitmaps built into the program and converts text, file names and paths
 * between std::string and QString. Both loaders register the resources themselves, so they work
 * whatever the order of calls.
 */
#include "shell/ShellResources.h"

#include "platform/AppPaths.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <filesystem>

// Q_INIT_RESOURCE must be expanded outside any namespace, so this wrapper sits at global scope and
// the namespaced code calls it.
static void initTarvelloResources()
{
    Q_INIT_RESOURCE(tarvello);
}

namespace tarvello
{

void initShellResources()
{
    static const bool done = []
    {
        initTarvelloResources();
        return true;
    }();
    (void)done;
}

QIcon loadIcon(const std::string& name)
{
    initShellResources();
    return QIcon(QString::fromLatin1(":/icons/%1.svg").arg(QString::fromLatin1(name)));
}

QPixmap loadBitmap(const std::string& name)
{
    initShellResources();
    QSvgRenderer renderer(QString::fromLatin1(":/bitmaps/%1.svg").arg(QString::fromLatin1(name)));
    // A name without a readable SVG gives a null pixmap.
    if (!renderer.isValid())
    {
        return {};
    }
    QPixmap pixmap(renderer.defaultSize());
    // A new pixmap's pixels are undefined, so areas the SVG leaves unpainted would show garbage
    // without this fill.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

QString fromLatin1(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toLatin1(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    return {bytes.constData(), static_cast<size_t>(bytes.size())};
}

QString fromFileName(const std::string& path)
{
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

std::string toFileName(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    return {bytes.constData(), static_cast<size_t>(bytes.size())};
}

std::string applicationFile(const std::string& name)
{
    return (std::filesystem::path(platform::applicationDirectory()) / name).string();
}

} // namespace tarvello
