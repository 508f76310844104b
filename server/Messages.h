// The library's own messages, byte for byte (UTF-8 here; UTF-16 in error
// information).
#pragma once

namespace msg {

inline constexpr const char* kLoginAttempts = "密码输入错误3次，请退出程序重新运行。";
inline constexpr const char* kLoginFailed = "登录失败：用户名密码错误或没有登录权限！";
inline constexpr const char* kChangePwdAttempts = "密码输入错误次数超过3次，请退出程序重新运行。";
inline constexpr const char* kWrongOldPassword = "旧密码错误";
// "此数据被引用%d次，无法删除。"
inline constexpr const char* kReferencedBefore = "此数据被引用";
inline constexpr const char* kReferencedAfter = "次，无法删除。";
// "DEV错误：字段%S不存在"
inline constexpr const char* kNoFieldBefore = "DEV错误：字段";
inline constexpr const char* kNoFieldAfter = "不存在";

// "SQL语句长度为%u字节，超过了数据库允许的最大长度%u字节，无法执行。"
inline constexpr const char* kStatementTooLong =
    "SQL语句长度为%u字节，超过了数据库允许的最大长度%u字节，无法执行。";
// ChangePwd whose update the database did not apply (a trigger refused it,
// another transaction holds the row, the row is gone).
inline constexpr const char* kPasswordNotSaved = "修改密码失败：新密码未能保存到数据库，密码没有改变。";

inline constexpr const char* kStreamRead = "Stream read error";

// Texts of this implementation's own choosing.
inline constexpr const char* kRefusedConnection =
    "The value is not the identifier of the library's database connection";
inline constexpr const char* kNoConnection = "The object holds no database connection";
inline constexpr const char* kNoServerObject = "The module has no server object: its set-up failed";

// The settings file (server/PellsrvConf.h). None of them may show a value.
// %s: the file's path; then the reason, the size limit or the key and mode.
inline constexpr const char* kConfUnreadable = "%s cannot be read: %s";
inline constexpr const char* kConfNotAFile = "%s is not used: it is not a regular file";
inline constexpr const char* kConfTooLarge = "%s is not used: it is larger than %zu bytes";
inline constexpr const char* kConfSecretExposed =
    "%s: the %s line is not used: group or others may read the file (mode %04o); "
    "make it readable by its owner alone (chmod 600)";
// Added to the error of a database connection that failed to open while the
// password of Pellsrv.conf was not used; the path stays in the log.
inline constexpr const char* kPasswordNotUsed =
    "the database password of Pellsrv.conf was not used (the library's log on standard error says why)";

}  // namespace msg
