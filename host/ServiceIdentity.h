// The service's identity with the system's service manager: its name (the
// display name too, since it holds no blank) and the one line of Chinese
// text that describes it there. GBK, like every text of ours.
#pragma once

inline constexpr char kServiceName[] = "NJHubsvc";
inline constexpr char kServiceDescription[] = "收银系统服务程序：为各门店提供总部后台远程数据服务";
