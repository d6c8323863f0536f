#include "csv.h"

namespace brenhollow::cli {

std::optional<QStringList> csvRecord(const QString& text, qsizetype& at, int& line)
{
    QStringList fields{QString()};
    bool quoted = false;
    bool wasQuoted = false;
    while (at < text.size()) {
        const QChar c = text[at++];
        if (quoted) {
            if (c == u'"' && at < text.size() && text[at] == u'"') {
                fields.back() += u'"';
                ++at;
            } else if (c == u'"') {
                quoted = false;
            } else {
                if (c == u'\n')
                    ++line;
                fields.back() += c;
            }
            continue;
        }
        if (c == u'"' && fields.back().isEmpty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == u',') {
            fields << QString();
            wasQuoted = false;
        } else if (c == u'\n') {
            ++line;
            break;
        } else if (c != u'\r' || (at < text.size() && text[at] != u'\n')) {
            fields.back() += c;
        }
    }
    if (quoted)
        return std::nullopt;
    return fields;
}

QString csvField(const QString& text)
{
    const bool plain = !text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
                       !text.contains(u'\r') && text.trimmed() == text;
    if (plain)
        return text;
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

} // namespace brenhollow::cli
