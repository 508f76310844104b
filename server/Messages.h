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

inline constexpr const char* kStreamRead = "Stream read error";

// Texts of this implementation's own choosing.
inline constexpr const char* kRefusedConnection =
    "The value is not the identifier of the library's database connection";
inline constexpr const char* kNoConnection = "The object holds no database connection";
inline constexpr const char* kNoServerObject = "The module has no server object: its set-up failed";

}  // namespace msg
