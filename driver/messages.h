// Every message the joining tool writes to standard error, byte for byte. The Japanese ones are
// Shift-JIS; they keep their "\r\n" line ends as stored.
#pragma once

namespace driver::messages {

inline constexpr char unknown_option[] = "%c : Unknown option.\r\n";
inline constexpr char cant_open[] = "%s: Can't fileopen.\n";
inline constexpr char not_fax[] = "File is not FAX data.\r\n";
// "src と dast の用紙サイズが違います." (the paper sizes differ)
inline constexpr char paper_differs[] =
    "src \x82\xc6 dast \x82\xcc\x97\x70\x8e\x86\x83\x54\x83\x43\x83\x59\x82\xaa"
    "\x88\xe1\x82\xa2\x82\xdc\x82\xb7.\r\n";
// "src と dast の解像度が違います." (the resolutions differ)
inline constexpr char resolution_differs[] =
    "src \x82\xc6 dast \x82\xcc\x89\xf0\x91\x9c\x93\x78\x82\xaa"
    "\x88\xe1\x82\xa2\x82\xdc\x82\xb7.\r\n";
// The two values of a mismatch; the blank before "src" lines the colons up.
inline constexpr char src_value[] = " src: %s\n";
inline constexpr char dest_value[] = "dast: %s\n";
// "キーが押されました.処理を中止します." (a key was pressed; processing is stopped)
inline constexpr char key_pressed[] =
    "\x83\x4c\x81\x5b\x82\xaa\x89\x9f\x82\xb3\x82\xea\x82\xdc\x82\xb5\x82\xbd."
    "\x8f\x88\x97\x9d\x82\xf0\x92\x86\x8e\x7e\x82\xb5\x82\xdc\x82\xb7.\r\n";
// A source that is the destination itself, under whatever name.
inline constexpr char self_append[] = "%s: Can't append the destination to itself.\n";
// A failed read or write: the file, "read" or "write", and the system's reason.
inline constexpr char cant_transfer[] = "%s: Can't %s: %s\n";
// A failed write to standard output, which has no file name of its own.
inline constexpr char standard_output[] = "standard output";

}  // namespace driver::messages
