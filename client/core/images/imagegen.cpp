// imagegen OUTDIR: draws the client's image collection (numbered icons in
// four sizes and the named pictures) as PNG files and writes OUTDIR/images.qrc
// listing them under the prefix "/images", for rcc to compile into the
// client.  The pictures are simple drawn marks; names, sizes, depth and
// alpha are what the client relies on.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <cstdio>

namespace
{

// One picture to draw. The alpha flag matters at depth 32 only; draw() gives the 1-bit picture its
// transparency through the colour table.
struct Picture {
    QString name;
    int width;
    int height;
    int depth; // 32 or 1
    bool alpha;
};

// Builds the list in a fixed order, numbered icons first. The order matters: main() numbers the
// pictures by it, and draw() takes colour and shape from that number, so an entry inserted in the
// middle changes the look of those after it.
QList<Picture> collection()
{
    QList<Picture> list;
    struct Family {
        int size;
        int last;
        QList<int> skip;
    };
    // Per size the last number and the gaps: 66 + 68 + 57 + 68 make 259 numbered icons, and the
    // named pictures below bring the list to 335.
    const Family families[] = {{16, 66, {}}, {24, 69, {68}}, {32, 57, {}}, {54, 68, {}}};
    // Numbers are padded to four digits, as in "24_0007.png". The icons 32_0053 to 32_0057 are the
    // numbered ones without alpha.
    for (const Family &f : families)
        for (int n = 1; n <= f.last; ++n)
            if (!f.skip.contains(n))
                list.append({QStringLiteral("%1_%2.png").arg(f.size).arg(n, 4, 10, QLatin1Char('0')), f.size,
                             f.size, 32, !(f.size == 32 && n >= 53)});
    auto add = [&](int w, int h, const QStringList &names) {
        for (const QString &name : names)
            list.append({name, w, h, 32, true});
    };
    add(50, 50,
        {"app_bill_off.png", "app_client.png", "app_phone_off.png", "app_set_off.png",
         "app_settings_off.png"});
    add(16, 16,
        {"app_bill_small.png", "app_menu_tray.png", "app_monitor_icon.png", "app_phone_small.png",
         "app_set_small.png", "ds_contact.png", "ds_reminder_due.png", "hide.png"});
    add(20, 20,
        {"callers.png", "clear.png", "close.png", "contact_edit.png", "dial.png", "dial_next.png",
         "dial_state.png", "ds_reminder.png", "hangup.png", "headset.png", "headset_on.png", "lookup.png",
         "note.png", "note_edit.png", "obs_cb.png", "ok.png", "powerdial.png", "reminder_edit.png"});
    QStringList s24;
    for (int i = 0; i <= 4; ++i)
        s24 << QStringLiteral("cstatus_alerted%1.png").arg(i);
    for (int i = 0; i <= 3; ++i)
        s24 << QStringLiteral("cstatus_connect_pending%1.png").arg(i);
    s24 << "cstatus_connected.png";
    for (int i = 0; i <= 3; ++i)
        s24 << QStringLiteral("cstatus_disconnect_pending%1.png").arg(i);
    s24 << "cstatus_disconnected_error.png"
        << "cstatus_idle.png"
        << "ds_number.png"
        << "ds_number_in.png"
        << "ds_number_out.png"
        << "ds_number_pd.png";
    add(24, 24, s24);
    QStringList s32 = {"klicktel.png", "klicktel_ip.png", "ldap.png", "mac_addr.png", "odbc.png"};
    for (int i = 1; i <= 10; ++i)
        s32 << QStringLiteral("ok_cursor_%1.png").arg(i, 4, 10, QLatin1Char('0'));
    s32 << "outlook.png"
        << "vcard.png";
    add(32, 32, s32);
    add(46, 46, {"external.png"});
    add(11, 32, {"hide_notify_large.png"});
    list.append({"icon_mobile.png", 8, 9, 1, true});
    add(60, 55, {"phone.png"});
    add(15, 16, {"reminder.png"});
    add(40, 40, {"ring.png"});
    add(10, 10, {"show_notify_small.png"});
    add(64, 64, {"devezer.png"});
    // add() gives alpha to whatever it appends, so the opaque named pictures are set apart here,
    // once the list is whole.
    for (Picture &p : list)
        if (p.name == "klicktel.png" || p.name == "klicktel_ip.png" || p.name == "phone.png")
            p.alpha = false;
    return list;
}

// Draws one mark, with colour and shape derived from serial alone: serial 10 gives hue 470 % 360 =
// 110 and, as 10 % 3 is 1, a rounded rectangle.
QImage draw(const Picture &p, int serial)
{
    if (p.depth == 1) {
        QImage image(p.width, p.height, QImage::Format_Mono);
        // Pixels of a mono image are indexes into this table: 0 is transparent, 1 opaque black.
        // That is why fill and setPixel take 0 and 1 here and not colours.
        image.setColorTable({qRgba(0, 0, 0, 0), qRgb(0, 0, 0)});
        image.fill(0);
        // A small handset outline.
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                if (x == 1 || x == p.width - 2 || y == 0 || y == p.height - 1 || (y == 2 && x > 1))
                    image.setPixel(x, y, 1);
        return image;
    }
    QImage image(p.width, p.height, p.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(p.alpha ? QColor(Qt::transparent) : QColor(Qt::white));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // 47 and 360 share no factor, so a hue comes back only after 360 pictures.
    const QColor colour = QColor::fromHsv((serial * 47) % 360, 160, 200);
    painter.setPen(colour.darker(150));
    painter.setBrush(colour);
    // The margin is an eighth of the shorter side, at least one pixel: 6 for a 54-pixel icon, 1
    // for the 11 by 32 one. The further pixel taken off the width and height leaves room for the
    // outline, which Qt draws one pixel past the rectangle at the right and bottom.
    const int m = qMax(1, qMin(p.width, p.height) / 8);
    const QRect inner(m, m, p.width - 2 * m - 1, p.height - 2 * m - 1);
    switch (serial % 3) {
    case 0:
        painter.drawEllipse(inner);
        break;
    case 1:
        painter.drawRoundedRect(inner, m, m);
        break;
    default:
        painter.drawPolygon(
            QPolygon({QPoint(inner.center().x(), inner.top()), inner.bottomRight(), inner.bottomLeft()}));
        break;
    }
    return image;
}

} // namespace

// Exit status 2 means a wrong call, 1 a file that could not be written, 0 a whole collection, so a
// build step can stop on anything but 0.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: imagegen OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QFile qrc(out + QStringLiteral("/images.qrc"));
    // A directory that mkpath could not make shows up here, as the open then fails.
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    QTextStream text(&qrc);
    text << "<RCC>\n  <qresource prefix=\"/images\">\n";
    int serial = 0;
    // A picture enters the list only after its file is saved. A failed save ends the run at once
    // and leaves images.qrc without its closing tags.
    for (const Picture &p : collection()) {
        if (!draw(p, serial++).save(out + u'/' + p.name, "PNG"))
            return 1;
        // Bare names suffice because rcc looks for files relative to the .qrc, which lies in the
        // same directory. With the prefix, "ok.png" becomes ":/images/ok.png".
        text << "    <file>" << p.name << "</file>\n";
    }
    text << "  </qresource>\n</RCC>\n";
    return 0;
}
