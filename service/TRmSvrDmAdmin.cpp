// The HQ administration operations of TRmSvrDm: the keyed server-information
// requests (server type and version, the address registry, SMS accounts,
// compaction, dealer lookup in a CRM file) and the dealer-data transfer
// between the HQ database and a CRM file. Each answers "OK" or its message;
// only the pools' return errors and an undecodable request escape.
#include <strings.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "net/XorHex.h"
#include "service/TRmSvrDm.h"
#include "db/DbHelpers.h"
#include "db/EDatabaseError.h"
#include "db/TConnectionTarget.h"
#include "platform/TextHelpers.h"

namespace {

// Jet's ADO mode for a file that is only read: the CRM file of a dealer
// lookup, which anyone may ask for without a login, is never created or
// written.
const char kReadOnlyMode[] = ";Mode=Read";

// A value as the text of an SQL literal: its single quotes doubled, so that
// it cannot end the literal. Text without quotes is unchanged.
std::string Quoted(const std::string& value) { return ReplaceText("'", "''", value); }

// The file name arrives from the client: quoted where it holds what would
// end the item, so that it names a file and nothing else.
std::string CrmConnectionString(const std::string& file) {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + ConnectionStringValue(file) +
         ";Persist Security Info=False ";
}

std::string DateText(std::chrono::year_month_day day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

std::chrono::year_month_day LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::chrono::year_month_day(std::chrono::year(local.tm_year + 1900),
                                     std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                     std::chrono::day(static_cast<unsigned>(local.tm_mday)));
}

}  // namespace

TDateRange DealerTransferRange(std::chrono::year_month_day today) {
  using namespace std::chrono;
  const sys_days firstOfMonth = sys_days(today.year() / today.month() / 1);
  const year_month_day start = firstOfMonth - days(90);
  const year_month_day end = today.year() / today.month() / last;
  return {DateText(start), DateText(end)};
}

std::string TRmSvrDm::SvrInfoCommand(const std::string& request, const TSvrInfo& info,
                                     const std::string& peerAddress) {
  const std::string decoded = XorHexDecode(request, kXorHexKey);
  const std::string key = ExtractField(decoded, '\t', 0);
  if (SameText(key, "SvrInfoEx")) {
    return "SvrInfoEx\t" + info.SysType + "\t" + info.DbInfo.DbType + "\t" + info.SvrVersion + "\t";
  }
  if (SameText(key, "UpHqIp")) return UpHqIp(ExtractField(decoded, '\t', 1), peerAddress);
  if (SameText(key, "GetHqIp")) return GetHqIp(ExtractField(decoded, '\t', 1));
  if (SameText(key, "SysType")) return info.SysType;
  if (SameText(key, "SysVersion")) {
    TMutexLock guard(AdminLock);
    if (VersionToggle.empty()) VersionToggle = "V305";
    VersionToggle = VersionToggle == "V305" ? "V301" : "V305";
    return VersionToggle;
  }
  if (SameText(key, "DbType")) return info.DbInfo.DbType;
  if (SameText(key, "CkWebSms")) return CheckSmsUser(ExtractField(decoded, '\t', 1));
  if (SameText(key, "CompactDB")) return CompactDb(info);
  if (SameText(key, "getCrmUserInfo")) {
    return GetCrmUserInfo(ExtractField(decoded, '\t', 1), ExtractField(decoded, '\t', 2));
  }
  return "-1";
}

std::string TRmSvrDm::UpHqIp(const std::string& user, const std::string& address) {
  std::string reply = address;
  const std::string known = DnsLookup(user);
  if (!known.empty() && known == address) return reply;
  TBorrowedConnection connection = BorrowConnection();
  if (!CheckConnection(*connection)) {
    reply = "DNS服务器断开!";
  } else {
    {
      TMutexLock guard(DnsCacheLock);
      DnsCache[LowerCase(user)] = address;
    }
    try {
      // The name arrives without a login: it is kept inside its literal.
      // Its row is found without regard to case also where the database
      // compares texts exactly (the embedded engine).
      connection->Execute("delete from tb_myDns where lower(UserName) = lower('" + Quoted(user) + "') ");
      connection->Execute("insert into tb_myDns(UserName,IpAddr)values('" + Quoted(user) + "','" + Quoted(address) +
                          "') ");
    } catch (const std::exception& error) {
      reply = error.what();
    }
  }
  connection.Return();
  return reply;
}

std::string TRmSvrDm::GetHqIp(const std::string& user) { return DnsLookup(user); }

std::string TRmSvrDm::CheckSmsUser(const std::string& user) {
  bool active = false;
  const std::string reply = RunQueryOperation(
      [&](TDbQuery& query) {
        query.SQL = "select userName from tbl_SmsUser where userName = '" + Quoted(user) + "' and userState = 'Y' ";
        query.Open();
        active = !query.Eof() && !query.FieldByName("userName").empty();
      },
      [](const std::string& message) { return "连接数据失败(" + message + ")"; });
  return reply == "OK" && !active ? "Error" : reply;
}

std::string TRmSvrDm::CompactDb(const TSvrInfo& info) {
  TDbConnection* main = MainConnection();
  if (SameText(info.DbInfo.DbType, "Access")) {
    if (main == nullptr) {
      TDbConnection unopened;
      return CompactAccessDb(unopened, info.DbInfo.DbName, info.DbInfo.DbPassword, "");
    }
    // Statements on MainConn wait until the file has been replaced.
    TRecursiveMutexLock useGuard(main->UseLock);
    return CompactAccessDb(*main, info.DbInfo.DbName, info.DbInfo.DbPassword, "");
  }
  if (SameText(info.DbInfo.DbType, "MsSql")) {
    try {
      if (main == nullptr) throw EDatabaseError("Operation is not allowed when the object is closed.");
      main->Execute("dbcc shrinkdatabase('" + info.DbInfo.DbName + "')");
      return "OK";
    } catch (const std::exception& error) {
      return std::string("收缩数据库失败(") + error.what() + ")";
    }
  }
  return "没有找到对应的数据库类型!";
}

std::string TRmSvrDm::GetCrmUserInfo(const std::string& file, const std::string& id) {
  TDbConnection crm;
  crm.LoginPrompt = false;
  crm.Pooling = false;  // any file a client names: nothing stays open afterwards
  crm.ConnectionString = CrmConnectionString(file) + kReadOnlyMode;
  TDbQuery query;
  query.Connection = &crm;
  try {
    query.SQL =
        "select userId,userBcat,userScat,userName,userAddr,userMan,userTel,userMobile,userMail,userQQ,userIcat "
        "from tbl_jxsInfo where userId = '" + Quoted(id) + "' ";
    query.Open();
    if (query.Eof() || query.FieldByName("userId").empty()) throw EDatabaseError("Crm中没有找到对应的记录！");
    if (query.FieldByName("userIcat") == "4") throw EDatabaseError("Crm中当前记录已经成交！");
    std::string reply = "OK\t";
    for (const char* field : {"userId", "userName", "userBcat", "userScat", "userMan", "userTel", "userMobile",
                              "userAddr", "userMail", "userQQ"}) {
      reply += query.FieldByName(field) + "\t";
    }
    return reply;
  } catch (const std::exception& error) {
    return std::string("Err\t出错信息(") + error.what() + ")";
  }
}

std::string TRmSvrDm::TransferDealerData(const std::string& file) { return TransferDealerData(file, LocalToday()); }

std::string TRmSvrDm::TransferDealerData(const std::string& file, std::chrono::year_month_day today) {
  TDbConnection* main = MainConnection();
  if (main == nullptr || !CheckConnection(*main)) return kConnectionLost;
  const TDateRange range = DealerTransferRange(today);
  // The CRM file is opened as it is: a Jet connection never creates it.
  TDbConnection crm;
  crm.LoginPrompt = false;
  crm.Pooling = false;
  crm.ConnectionString = CrmConnectionString(file);
  TDbQuery crmQuery;
  crmQuery.Connection = &crm;
  std::optional<TBorrowedQuery> hqQuery;
  std::string reply;
  try {
    crm.Execute("delete from tbl_jxsBuy ");
    hqQuery.emplace(*this, GetQuery());
    TDbQuery& hq = **hqQuery;
    hq.SQL =
        "select convert(varchar(7),A.OperDate,121) as OperDate,A.CustID,B.CreateDate,"
        "sum(case when productno = 'DINE' then A.unitQty else 0 end)  as DineCnt,"
        "sum(case when productno = 'DINE' then A.sheetAmt else 0 end)  as DineAmt,"
        "sum(case when productno = 'MART' then A.unitQty else 0 end)  as MaRtCnt,"
        "sum(case when productno = 'MART' then A.sheetAmt else 0 end)  as MartAmt "
        "from tbl_payFlow A left join tbl_jxsInfo B on A.CustID = B.userID "
        "where A.OperDate between '" + range.Start + " 00:00:00' and '" + range.End + " 23:59:59' "
        "group by A.CustID,B.CreateDate,convert(varchar(7),OperDate,121) ";
    hq.Open();
    for (hq.First(); !hq.Eof(); hq.Next()) {
      // Values from the databases are kept inside their literals too: a
      // quote in a name would otherwise stop the transfer half-way.
      const std::string createDate = GetFieldText(hq, "CreateDate", "", "D").substr(0, 10);
      crm.Execute("insert into tbl_jxsBuy(UserID,AccDate,CreateDate,DineCnt,MartCnt,DineAmt,MartAmt)values('" +
                  Quoted(hq.FieldByName("CustID")) + "','" + Quoted(hq.FieldByName("OperDate")) + "','" +
                  createDate + "','" + Quoted(hq.FieldByName("DineCnt")) + "','" +
                  Quoted(hq.FieldByName("MartCnt")) + "','" + Quoted(hq.FieldByName("DineAmt")) + "','" +
                  Quoted(hq.FieldByName("MartAmt")) + "')");
    }
    crm.Execute("update tbl_jxsInfo set userICat = 1 where userICat = 4 ");
    hq.SQL = "select userID from tbl_jxsInfo ";
    hq.Open();
    for (hq.First(); !hq.Eof(); hq.Next()) {
      crm.Execute("update tbl_jxsInfo set userICat = '4' where userID = '" + Quoted(hq.FieldByName("userID")) + "' ");
    }
    const std::string synced = SyncCrmUsers(crmQuery, hq);
    if (synced != "OK") throw EDatabaseError(synced);
    reply = "OK";
  } catch (const std::exception& error) {
    reply = std::string("打开数据失败(") + error.what() + ")";
  }
  crmQuery.Close();
  if (hqQuery) hqQuery->Return();
  return reply;
}

std::string TRmSvrDm::SyncCrmUsers(TDbQuery& crmQuery, TDbQuery& hqQuery) {
  try {
    if (hqQuery.Connection == nullptr) throw EDatabaseError("Missing Connection or ConnectionString");
    TDbConnection& hq = *hqQuery.Connection;
    hq.Execute("delete from tbl_crmUser");
    crmQuery.SQL = "select fk_admin_loginName,fk_admin_name,fk_admin_Type,UserTel,UserQQ from fk_admin ";
    crmQuery.Open();
    for (crmQuery.First(); !crmQuery.Eof(); crmQuery.Next()) {
      auto field = [&crmQuery](const char* name) { return Quoted(GetFieldText(crmQuery, name, "", "S")); };
      hq.Execute("insert into tbl_crmUser(userID,userName,userType,remark,UserTel,UserQQ)values('" +
                 field("fk_admin_loginName") + "'," + "'" + field("fk_admin_name") + "','" + field("fk_admin_Type") +
                 "','CRM导入'," + "'" + field("UserTel") + "','" + field("UserQQ") + "')");
    }
    crmQuery.SQL = "select userID,userXCat,userYCat from tbl_jxsInfo where userICat = 4 ";
    crmQuery.Open();
    for (crmQuery.First(); !crmQuery.Eof(); crmQuery.Next()) {
      auto field = [&crmQuery](const char* name) { return Quoted(GetFieldText(crmQuery, name, "", "S")); };
      hq.Execute("update tbl_jxsInfo set UserXCat = '" + field("userXCat") + "',userYCat = '" + field("userYCat") +
                 "' where userID = '" + field("userID") + "' ");
    }
    return "OK";
  } catch (const std::exception& error) {
    return error.what();
  }
}
