// The About dialog's five identity texts, kept only in encoded form: the
// bytes of each text in code page 936 as pairs of hexadecimal digits, with
// "%" strewn among them, cut into fragments that the dialog joins as it loads,
// and some digits given by their character codes through Chr().
//
// To change one, run scripts/encode-identity "the new text" and put what it
// prints in place of the old expression; then change the text the About
// dialog's test expects.
#pragma once

#include <string>

namespace identity {

using Piece = std::u16string;
inline Piece Chr(int code) { return Piece(1, static_cast<char16_t>(code)); }

inline Piece ProductLine() { return Piece(u"5%1%7%565") + Chr(54) + u"%C%6%27%2%69%6E" + u"2%031" + Chr(50) + u"%E30"; }
inline Piece AuthorLine() { return Piece(u"D7%") + Chr(70) + u"7D5DF3" + u"A51%75%" + u"6" + Chr(53) + u"%6%" + Chr(67) + Chr(54) + u"%272%69" + u"%6E"; }
inline Piece HomePage() { return Piece(u"68") + Chr(55) + u"4" + Chr(55) + u"%47%07" + u"%33%A2" + Chr(70) + u"2F7" + Chr(49) + u"756%5" + Chr(54) + u"C6272696E%" + u"2E%657" + Chr(56) + u"616D7%" + u"06C65" + Chr(50) + u"E6%F%7%" + u"2672F"; }
inline Piece MessengerAccount() { return Piece(u"31%") + Chr(51) + u"2" + Chr(51) + u"334353" + Chr(54) + u"3%7%3839"; }
inline Piece MailAddress() { return Piece(u"7%1756%5") + u"6%C627" + u"2%696%" + u"E406578" + u"%" + Chr(54) + u"%1%6%D" + u"706C652E6%" + u"F7267%"; }

}  // namespace identity
