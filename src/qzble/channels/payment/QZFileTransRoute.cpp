/*
 * Converts a selector field to its text and back; toString maps every value other than name to
 * "description", while parsing accepts only the two exact spellings.
 */
#include "qzble/channels/payment/QZFileTransRoute.hpp"

namespace qzble {

std::string_view toString(QZFileTransRouteSelectorField field) {
    return field == QZFileTransRouteSelectorField::name ? "name" : "description";
}

std::optional<QZFileTransRouteSelectorField> QZFileTransRouteSelectorFieldFromString(std::string_view text) {
    if (text == "name") return QZFileTransRouteSelectorField::name;
    if (text == "description") return QZFileTransRouteSelectorField::description;
    return std::nullopt;
}

}  // namespace qzble
