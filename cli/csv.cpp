/*
 * Reads CSV text a record at a time and quotes single fields for writing. Reading starts at the
 * caller's position and moves it and the line count past the record, so repeated calls walk the
 * text. Writing quotes what reading would otherwise split or trim.
 */
#include "csv.h"

namespace brenhollow::cli {
namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

std::optional<QStringList> csvRecord(const QString& text, qsizetype& at, int& line)
{
    QStringList fields{QString()};
    bool quoted = false;
    // For a field that was quoted: its length when its quotes closed. What lies inside them is
    // the field's own, spaces included; blanks around a field are the writer's layout.
    qsizetype kept = -1;
    const auto endField = [&] {
        QString& field = fields.back();
        qsizetype end = field.size();
        // Trimming stops where the quotes closed: "a " with one more blank after it has kept at 2,
        // so only the outer blank goes.
        while (end > std::max<qsizetype>(kept, 0) && isBlank(field[end - 1]))
            --end;
        field.truncate(end);
        if (kept < 0) {
            qsizetype begin = 0;
            while (begin < field.size() && isBlank(field[begin]))
                ++begin;
            field.remove(0, begin);
        }
    };
    while (at < text.size()) {
        const QChar c = text[at++];
        if (quoted) {
            if (c == u'"' && at < text.size() && text[at] == u'"') {
                fields.back() += u'"';
                ++at;
            } else if (c == u'"') {
                quoted = false;
                kept = fields.back().size();
            } else {
                // Newlines inside quotes count too, so the next record's line number stays right.
                if (c == u'\n')
                    ++line;
                fields.back() += c;
            }
            continue;
        }
        const bool onlyBlanks = std::all_of(fields.back().cbegin(), fields.back().cend(), isBlank);
        // Only a field's first non-blank quote opens it; in 5"x the quote is an ordinary
        // character.
        if (c == u'"' && kept < 0 && onlyBlanks) {
            fields.back().clear();
            quoted = true;
        } else if (c == u',') {
            endField();
            fields << QString();
            kept = -1;
        } else if (c == u'\n') {
            ++line;
            break;
        } else if (c != u'\r' || (at < text.size() && text[at] != u'\n')) {
            // A carriage return gets here only when something other than a newline follows it.
            fields.back() += c;
        }
    }
    if (quoted)
        return std::nullopt;
    endField();
    return fields;
}

QString csvField(const QString& text)
{
    // The isEmpty() test must precede front() and back(), which need a character.
    const bool plain = !text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
                       !text.contains(u'\r') && !text.isEmpty() && !isBlank(text.front()) &&
                       !isBlank(text.back());
    if (plain || text.isEmpty())
        return text;
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

} // namespace brenhollow::cli
