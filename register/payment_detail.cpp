/*
 * Turns the two texts of a payment's fields into a checked PaymentDetail, or throws an exception
 * saying what to correct, before anything is booked.
 */
#include "payment_detail.h"

#include "cp1251.h"
#include "day_text.h"
#include "errors.h"

namespace reg {

PaymentDetail ReadPaymentDetail(std::string_view dateText, std::string_view note) {
  PaymentDetail detail;
  if (dateText.find_first_not_of(' ') == std::string_view::npos) {
    throw Exception(cp1251::FromUtf8(
        "Не указана дата платежа: впишите в поле «Дата» день, на который он приходится, в виде "
        "д.м.гггг (например, 5.3.2026). Ничего не занесено"));
  }
  detail.date = DayOfText(dateText);
  // A result returned from here has a date, though the type allows none.
  if (!detail.date) {
    // The typed text is Windows-1251 already, so only the words around it are converted.
    throw Exception(cp1251::FromUtf8("Дата платежа «") + std::string(dateText) +
                    cp1251::FromUtf8("» не прочитана: нужен существующий день в виде д.м.гггг "
                                     "(например, 5.3.2026). Ничего не занесено"));
  }
  // In Windows-1251 bytes are characters: 1000 pass, 1001 are refused.
  if (note.size() > kNoteLimit) {
    throw Exception(cp1251::FromUtf8("Примечание длиннее " + std::to_string(kNoteLimit) +
                                     " знаков (в нём " + std::to_string(note.size()) +
                                     "): сократите его. Ничего не занесено"));
  }
  detail.note = std::string(note);
  return detail;
}

}  // namespace reg
