#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "net/XorHex.h"
#include "service/TRmSvrDm.h"
#include "db/DbHelpers.h"
#include "db/TSessionPool.h"
#include "platform/GbkText.h"
#include "platform/TProcessStats.h"
#include "tests/common/TTempDir.h"
#include "tests/common/TestVariables.h"

namespace {

using namespace std::chrono_literals;

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::string Rows(TDbConnection& connection, const std::string& sql) {
  TDbQuery query;
  query.Connection = &connection;
  query.SQL = sql;
  query.Open();
  std::string rows;
  for (query.First(); !query.Eof(); query.Next()) {
    for (size_t i = 0; i < query.ResultSet().Columns.size(); ++i) {
      if (i > 0) rows += "|";
      rows += query.FieldByName(query.ResultSet().Columns[i].Name);
    }
    rows += ";";
  }
  return rows;
}

// The data module on an Access database in a fresh folder, as a service of
// system type DINE, version V305.
class AdminOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    File = (Folder.Path() / "hq.mdb").string();
    Info.DbInfo.DbType = "Access";
    Info.DbInfo.DbName = File;
    Info.SvrKind = "ZIRuvuvo";
    Info.SysType = "DINE";
    Info.SvrVersion = "V305";
    ASSERT_EQ(DataModule.OpenDatabase(Info), "OK");
  }
  void TearDown() override { TSessionPool::Instance().Clear(); }

  std::string Request(const std::string& text, const std::string& peer = "10.0.0.5") {
    return DataModule.SvrInfoCommand(XorHexEncode(text, kXorHexKey), Info, peer);
  }

  // Runs statements on the HQ database and reads it, through the pool.
  void Exec(const std::string& sql) {
    TBorrowedConnection connection = DataModule.BorrowConnection();
    connection->Execute(sql);
    connection.Return();
  }
  std::string HqRows(const std::string& sql) {
    TBorrowedConnection connection = DataModule.BorrowConnection();
    std::string rows = Rows(*connection, sql);
    connection.Return();
    return rows;
  }

  void ExpectEverythingReturned() {
    for (size_t slot = 0; slot < DataModule.QueryPoolCount(); ++slot) EXPECT_EQ(DataModule.QuerySlotFlag(slot), "0");
    for (size_t slot = 0; slot < DataModule.ConnPoolCount(); ++slot) EXPECT_EQ(DataModule.ConnSlotFlag(slot), "0");
  }

  TTempDir Folder;
  std::string File;
  TSvrInfo Info;
  TRmSvrDm DataModule;
};

// A CRM file as the dealer lookup and the transfer read it.
std::string MakeCrmFile(const std::filesystem::path& folder) {
  const std::string file = (folder / "crm.mdb").string();
  EXPECT_TRUE(CreateAccessDb(file, ""));
  TDbConnection crm;
  crm.ConnectionString = BuildJetConnStr(file, "", true);
  crm.Execute(
      "create table tbl_jxsInfo(userId varchar(20), userBcat varchar(10), userScat varchar(10), userName varchar(40),"
      " userAddr varchar(40), userMan varchar(20), userTel varchar(20), userMobile varchar(20), userMail varchar(40),"
      " userQQ varchar(20), userIcat int, userXCat varchar(10), userYCat varchar(10));"
      "insert into tbl_jxsInfo values"
      "('D001','B1','S1','张三饭店','北京路1号','张三','010-1','139','z@x.cn','10001',1,'X1','Y1'),"
      "('D002','B2','S2','Bob''s','Addr2','Bob','020-2','138','b@x.cn','10002',1,'X''2','Y2'),"
      "('D003','B3','S3','Closed','Addr3','Cy','030-3','137','c@x.cn','10003',4,'X3','Y3');"
      "create table tbl_jxsBuy(UserID varchar(20), AccDate varchar(7), CreateDate varchar(10), DineCnt varchar(20),"
      " MartCnt varchar(20), DineAmt varchar(20), MartAmt varchar(20));"
      "insert into tbl_jxsBuy values('OLD','2010-01','2009-01-01','1','1','1','1');"
      "create table fk_admin(fk_admin_loginName varchar(20), fk_admin_name varchar(20), fk_admin_Type varchar(5),"
      " UserTel varchar(20), UserQQ varchar(20));"
      "insert into fk_admin values('admin','管理员','1','123','456'),('o''neil','O''Neil','2','','  ');");
  return file;
}

// The file format's write version (header byte 18): 1 for the rollback
// journal, 2 for the write-ahead log.
int JournalHeaderByte(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  char header[20] = {};
  in.read(header, sizeof header);
  return header[18];
}

}  // namespace

TEST_F(AdminOperationsTest, KeysAnyCaseAndUnknown) {
  const struct {
    const char* request;
    const char* reply;
  } cases[] = {
      {"SvrInfoEx", "SvrInfoEx\tDINE\tAccess\tV305\t"},
      {"svrinfoex\tignored", "SvrInfoEx\tDINE\tAccess\tV305\t"},
      {"SYSTYPE", "DINE"},
      {"DbType", "Access"},
      {"GetHqIp\tnobody", ""},
      {"NoSuchKey", "-1"},
      {"", "-1"},
      {"SysType2", "-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Request(c.request), c.reply) << c.request;

  // The version alternates for every client, starting with V301.
  EXPECT_EQ(Request("SysVersion"), "V301");
  EXPECT_EQ(Request("SYSVERSION", "10.0.0.9"), "V305");
  EXPECT_EQ(Request("sysversion"), "V301");
}

TEST_F(AdminOperationsTest, AddressRegistry) {
  EXPECT_EQ(Request("UpHqIp\tshop1", "10.0.0.5"), "10.0.0.5");
  EXPECT_EQ(HqRows("select UserName, IpAddr from tb_myDns"), "shop1|10.0.0.5;");
  EXPECT_EQ(Request("GetHqIp\tshop1"), "10.0.0.5");

  // The same address again does not touch the table.
  Exec("delete from tb_myDns");
  EXPECT_EQ(Request("UpHqIp\tshop1", "10.0.0.5"), "10.0.0.5");
  EXPECT_EQ(HqRows("select count(*) from tb_myDns"), "0;");

  EXPECT_EQ(Request("UpHqIp\tshop1", "10.0.0.6"), "10.0.0.6");
  EXPECT_EQ(HqRows("select UserName, IpAddr from tb_myDns"), "shop1|10.0.0.6;");
  EXPECT_EQ(Request("GetHqIp\tshop1"), "10.0.0.6");

  // A name is the same name in any case: one entry, one row.
  EXPECT_EQ(Request("UpHqIp\tSHOP1", "10.0.0.7"), "10.0.0.7");
  EXPECT_EQ(HqRows("select UserName, IpAddr from tb_myDns"), "SHOP1|10.0.0.7;");
  EXPECT_EQ(Request("GetHqIp\tshop1"), "10.0.0.7");
  EXPECT_EQ(Request("GetHqIp\tShop1"), "10.0.0.7");
  ExpectEverythingReturned();
}

TEST_F(AdminOperationsTest, RequestFieldsCannotChangeTheStatements) {
  Exec("insert into tb_myDns values('shopA','1.1.1.1'),('shopB','2.2.2.2');"
       "create table tbl_SmsUser(userName varchar(20), userState varchar(1));"
       "insert into tbl_SmsUser values('sms1','Y'),('sms2','N');");
  const char* names[] = {"x' or '1'='1", "a','9.9.9.9');delete from tb_myDns;--", "o'neil"};
  for (const char* name : names) {
    EXPECT_EQ(Request(std::string("UpHqIp\t") + name, "3.3.3.3"), "3.3.3.3") << name;
    EXPECT_EQ(Request(std::string("GetHqIp\t") + name), "3.3.3.3") << name;
  }
  EXPECT_EQ(HqRows("select UserName, IpAddr from tb_myDns order by UserName"),
            std::string("a','9.9.9.9');delete from tb_myDns;--|3.3.3.3;o'neil|3.3.3.3;") +
                "shopA|1.1.1.1;shopB|2.2.2.2;x' or '1'='1|3.3.3.3;");

  EXPECT_EQ(Request("CkWebSms\tsms2' or '1'='1"), "Error");
  EXPECT_EQ(Request("CkWebSms\tsms1"), "OK");
  ExpectEverythingReturned();
}

TEST_F(AdminOperationsTest, LostRegistryDatabase) {
  EXPECT_EQ(DataModule.UpHqIp("shop1", "1.1.1.1"), "1.1.1.1");
  DataModule.MainConnection()->Close();
  TSessionPool::Instance().Clear();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(File + suffix);

  EXPECT_EQ(DataModule.UpHqIp("shop1", "2.2.2.2"), "DNS服务器断开!");
  EXPECT_EQ(DataModule.GetHqIp("shop1"), "1.1.1.1");
  // An address already known needs no database.
  EXPECT_EQ(DataModule.UpHqIp("shop1", "1.1.1.1"), "1.1.1.1");
  EXPECT_EQ(Request("CkWebSms\tanyone"), "连接数据库失败,本地连接丢失!");
  ExpectEverythingReturned();
}

TEST_F(AdminOperationsTest, SmsAccounts) {
  EXPECT_TRUE(StartsWith(Request("CkWebSms\tsms1"), "连接数据失败(no such table: tbl_SmsUser"));
  Exec("create table tbl_SmsUser(userName varchar(20), userState varchar(1));"
       "insert into tbl_SmsUser values('sms1','Y'),('sms2','N'),('','Y');");
  const struct {
    const char* user;
    const char* reply;
  } cases[] = {{"sms1", "OK"}, {"SMS1", "Error"}, {"sms2", "Error"}, {"sms3", "Error"}, {"", "Error"}};
  for (const auto& c : cases) EXPECT_EQ(Request(std::string("CkWebSms\t") + c.user), c.reply) << c.user;
}

TEST_F(AdminOperationsTest, CompactAccessDatabase) {
  Exec("create table big(id int, pad blob)");
  for (int i = 0; i < 300; ++i) Exec("insert into big values(" + std::to_string(i) + ", zeroblob(8000))");
  Exec("delete from big where id >= 5");
  Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const auto before = std::filesystem::file_size(File);

  EXPECT_EQ(Request("CompactDB"), "OK");
  EXPECT_LT(std::filesystem::file_size(File) * 4, before);
  EXPECT_FALSE(std::filesystem::exists(Folder.Path() / "tmp.mdb"));
  // The main connection opens the compacted file at its next use.
  EXPECT_EQ(HqRows("select count(*) from big"), "5;");
  EXPECT_EQ(DataModule.UpHqIp("shop1", "1.1.1.1"), "1.1.1.1");

  TSvrInfo other = Info;
  other.DbInfo.DbType = "Oracle";
  EXPECT_EQ(DataModule.CompactDb(other), "没有找到对应的数据库类型!");
}

TEST(CompactCatalog, ShrinkOfTheEmbeddedCatalog) {
  TTempDir folder;
  SetVariable("HUBSVC_DATA_DIR", folder.Path().string());
  UnsetVariable("HUBSVC_ODBC_DRIVER");
  {
    TSvrInfo info;
    info.DbInfo = {"MsSql", "127.0.0.1", "1433", "DINE", "eComm", "secret"};
    TRmSvrDm dataModule;
    ASSERT_EQ(dataModule.OpenDatabase(info), "OK");
    TDbConnection& main = *dataModule.MainConnection();
    main.Execute("create table big(id int, pad blob)");
    for (int i = 0; i < 300; ++i) main.Execute("insert into big values(" + std::to_string(i) + ", zeroblob(8000))");
    main.Execute("delete from big where id >= 5");
    ASSERT_GT(std::stoi(Rows(main, "PRAGMA freelist_count")), 200);

    EXPECT_EQ(dataModule.CompactDb(info), "OK");
    EXPECT_EQ(Rows(main, "PRAGMA freelist_count"), "0;");
    EXPECT_EQ(Rows(main, "select count(*) from big"), "5;");

    TSvrInfo otherName = info;
    otherName.DbInfo.DbName = "MART";
    EXPECT_TRUE(StartsWith(dataModule.CompactDb(otherName), "收缩数据库失败(")) << dataModule.CompactDb(otherName);
  }
  TSessionPool::Instance().Clear();
  UnsetVariable("HUBSVC_DATA_DIR");
}

TEST_F(AdminOperationsTest, DealerLookupInTheCrmFile) {
  const std::string crm = MakeCrmFile(Folder.Path());
  {
    // A file in the rollback-journal mode: opening it for writing would
    // switch it to the write-ahead log, which shows in its header.
    TDbConnection writer;
    writer.ConnectionString = BuildJetConnStr(crm, "", true);
    writer.Execute("PRAGMA journal_mode=DELETE");
  }
  TSessionPool::Instance().Clear();
  ASSERT_EQ(JournalHeaderByte(crm), 1);
  const std::string missing = (Folder.Path() / "missing.mdb").string();
  const std::string notDatabase = (Folder.Path() / "notes.txt").string();
  std::ofstream(notDatabase) << "not the pages of any database, just a few words in a text file";

  const struct {
    std::string file;
    std::string id;
    std::string reply;  // a text ending in "(" stands for a prefix
  } cases[] = {
      {crm, "D001", "OK\tD001\t张三饭店\tB1\tS1\t张三\t010-1\t139\t北京路1号\tz@x.cn\t10001\t"},
      {crm, "D002", "OK\tD002\tBob's\tB2\tS2\tBob\t020-2\t138\tAddr2\tb@x.cn\t10002\t"},
      {crm, "D003", "Err\t出错信息(Crm中当前记录已经成交！)"},
      {crm, "D404", "Err\t出错信息(Crm中没有找到对应的记录！)"},
      {crm, "x' or userId <> '", "Err\t出错信息(Crm中没有找到对应的记录！)"},
      {missing, "D001", "Err\t出错信息("},
      {notDatabase, "D001", "Err\t出错信息("},
  };
  for (const auto& c : cases) {
    const std::string reply = Request("getCrmUserInfo\t" + c.file + "\t" + c.id);
    if (c.reply.back() == '(') {
      EXPECT_TRUE(StartsWith(reply, c.reply) && reply.back() == ')') << reply;
    } else {
      EXPECT_EQ(reply, c.reply);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  TSessionPool::Instance().Clear();
  EXPECT_EQ(JournalHeaderByte(crm), 1);  // only read
}

TEST_F(AdminOperationsTest, CrmFileFieldNamesAFileAndNothingElse) {
  TTempDir data;
  SetVariable("HUBSVC_DATA_DIR", data.Path().string());
  const std::string crm = MakeCrmFile(Folder.Path());
  TSessionPool::Instance().Clear();  // its last session writes the file whole
  // A legitimate name may hold what ends a connection-string item, and GBK.
  const std::string unusual = (Folder.Path() / "客户;'一'=\"2\".mdb").string();
  std::filesystem::copy_file(crm, GbkToUtf8(unusual));
  const struct {
    std::string file;
    std::string reply;  // a text ending in "(" stands for a prefix
  } cases[] = {
      {unusual, "OK\tD001\t张三饭店\tB1\tS1\t张三\t010-1\t139\t北京路1号\tz@x.cn\t10001\t"},
      {"x;Provider=SQLOLEDB.1;Initial Catalog=NEWCAT1", "Err\t出错信息("},
      {crm + ";Mode=Share Deny None", "Err\t出错信息("},
      {crm + "\";Provider=SQLOLEDB.1;Initial Catalog=NEWCAT2;x=\"", "Err\t出错信息("},
  };
  for (const auto& c : cases) {
    const std::string reply = Request("getCrmUserInfo\t" + c.file + "\tD001");
    if (c.reply.back() == '(') {
      EXPECT_TRUE(StartsWith(reply, c.reply) && reply.back() == ')') << c.file << ": " << reply;
    } else {
      EXPECT_EQ(reply, c.reply) << c.file;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(data.Path())) << "a catalog was made in the data folder";
  UnsetVariable("HUBSVC_DATA_DIR");
}

// A named pipe (mkfifo) and /dev/null: POSIX only
// (cmake/HubsvcWindowsTests.cmake).
#ifndef _WIN32
TEST_F(AdminOperationsTest, CrmFileThatIsNoPlainFileIsRefusedAtOnce) {
  const std::string pipe = (Folder.Path() / "pipe.mdb").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& file : {std::string("/dev/null"), pipe, Folder.Path().string()}) {
    const std::string reply = Request("getCrmUserInfo\t" + file + "\tD001");
    EXPECT_TRUE(StartsWith(reply, "Err\t出错信息(")) << file << ": " << reply;
  }
}
#endif

TEST_F(AdminOperationsTest, CrmLookupsKeepNoDescriptors) {
  const std::string crm = MakeCrmFile(Folder.Path());
  TSessionPool::Instance().Clear();  // its last session writes the file whole
  std::vector<std::string> copies;
  for (int i = 0; i < 20; ++i) {
    copies.push_back((Folder.Path() / ("crm" + std::to_string(i) + ".mdb")).string());
    std::filesystem::copy_file(crm, copies.back());
  }
  auto descriptors = [] { return TProcessStats::Read().OpenFiles; };
  // One refused and one served lookup first: what the first of each opens
  // once and keeps (Windows makes some of its handles on first use) is no
  // leak.
  Request("getCrmUserInfo\t/dev/null\t1");
  EXPECT_TRUE(StartsWith(Request("getCrmUserInfo\t" + crm + "\tD001"), "OK\t"));
  const auto before = descriptors();
  for (int i = 0; i < 300; ++i) Request("getCrmUserInfo\t/dev/null;k=" + std::to_string(i) + "\t1");
  for (const std::string& copy : copies) EXPECT_TRUE(StartsWith(Request("getCrmUserInfo\t" + copy + "\tD001"), "OK\t"));
  EXPECT_LE(descriptors(), before);
}

TEST(DealerTransferRange, FromTheMonthsFirstDayLess90DaysToItsLastDay) {
  using namespace std::chrono;
  const struct {
    year_month_day today;
    const char* start;
    const char* end;
  } cases[] = {
      {2016y / March / 15, "2015-12-02", "2016-03-31"},
      {2016y / January / 31, "2015-10-03", "2016-01-31"},
      {2016y / February / 29, "2015-11-03", "2016-02-29"},
      {2015y / February / 1, "2014-11-03", "2015-02-28"},
      {2015y / March / 1, "2014-12-01", "2015-03-31"},
  };
  for (const auto& c : cases) {
    const TDateRange range = DealerTransferRange(c.today);
    EXPECT_EQ(range.Start, c.start);
    EXPECT_EQ(range.End, c.end);
  }
}

TEST_F(AdminOperationsTest, DealerTransfer) {
  const std::string crmFile = MakeCrmFile(Folder.Path());
  Exec("create table tbl_payFlow(OperDate datetime, CustID varchar(20), productno varchar(4), unitQty int,"
       " sheetAmt decimal(12,2));"
       "insert into tbl_payFlow values"
       "('2015-12-01 23:59:59','D001','DINE',100,1000),"  // before the range
       "('2015-12-02 00:00:00','D001','DINE',1,10.5),"
       "('2015-12-20 12:00:00','D001','MART',2,20),"
       "('2016-03-31 23:59:59','D001','DINE',3,30),"
       "('2016-04-01 00:00:00','D001','DINE',100,1000),"  // after it
       "('2016-01-10 08:00:00','D009','MART',4,40);"      // a customer the HQ does not list
       "create table tbl_jxsInfo(userID varchar(20), CreateDate datetime, UserXCat varchar(10), userYCat varchar(10));"
       "insert into tbl_jxsInfo values('D001','2015-06-01 09:30:00','',''),('D002','2014-01-01 00:00:00','','');"
       "create table tbl_crmUser(userID varchar(20), userName varchar(20), userType varchar(5), remark varchar(20),"
       " UserTel varchar(20), UserQQ varchar(20));"
       "insert into tbl_crmUser values('stale','x','1','y','',''); ");

  using namespace std::chrono;
  EXPECT_EQ(DataModule.TransferDealerData(crmFile, 2016y / March / 15), "OK");
  ExpectEverythingReturned();

  TDbConnection crm;
  crm.ConnectionString = BuildJetConnStr(crmFile, "", true);
  EXPECT_EQ(Rows(crm, "select UserID, AccDate, CreateDate, DineCnt, MartCnt, DineAmt, MartAmt from tbl_jxsBuy"
                      " order by UserID, AccDate"),
            "D001|2015-12|2015-06-01|1|2|10.5|20;"
            "D001|2016-03|2015-06-01|3|0|30|0;"
            "D009|2016-01|1899-12-30|0|4|0|40;");
  EXPECT_EQ(Rows(crm, "select userId, userIcat from tbl_jxsInfo order by userId"), "D001|4;D002|4;D003|1;");
  EXPECT_EQ(HqRows("select userID, userName, userType, remark, UserTel, UserQQ from tbl_crmUser order by userID"),
            "admin|管理员|1|CRM导入|123|456;o'neil|O'Neil|2|CRM导入||;");
  EXPECT_EQ(HqRows("select userID, UserXCat, userYCat from tbl_jxsInfo order by userID"), "D001|X1|Y1;D002|X'2|Y2;");
  crm.Close();

  // A CRM file that is not there is not made; the reply names the failure.
  const std::string missing = (Folder.Path() / "none.mdb").string();
  EXPECT_TRUE(StartsWith(DataModule.TransferDealerData(missing, 2016y / March / 15), "打开数据失败("));
  EXPECT_FALSE(std::filesystem::exists(missing));
  ExpectEverythingReturned();
}
