-- A small HQ database of a restaurant chain (system type DINE) for trying the
-- server: the installation's parameters, the tables the service itself uses,
-- and a few rows of sales data. UTF-8 here; make-demo.sh loads it as GBK.
BEGIN;
CREATE TABLE tbl_posInfo(name varchar(50) PRIMARY KEY, value varchar(255));
INSERT INTO tbl_posInfo VALUES('SysType','HQ');
INSERT INTO tbl_posInfo VALUES('CompanyName','青松餐饮连锁总部');
INSERT INTO tbl_posInfo VALUES('Version','V305');

CREATE TABLE ts_SqlLog(id INTEGER PRIMARY KEY AUTOINCREMENT, tranData text, warehouseID varchar(20));
CREATE TABLE tb_myDns(UserName varchar(10) PRIMARY KEY, IpAddr varchar(50));
CREATE TABLE tb_myFile(flName varchar(255) PRIMARY KEY, flSize int, flDate varchar(30), flContent image);
CREATE TABLE tbl_SmsUser(userName varchar(20) PRIMARY KEY, userState char(1));
INSERT INTO tbl_SmsUser VALUES('shop01','Y');
INSERT INTO tbl_SmsUser VALUES('shop02','N');

CREATE TABLE tbl_branch(branchID varchar(10) PRIMARY KEY, branchName varchar(40) NOT NULL, city varchar(20), openDate datetime);
INSERT INTO tbl_branch VALUES('shop01','人民路店','上海','2019-03-18 00:00:00');
INSERT INTO tbl_branch VALUES('shop02','解放路店','杭州','2021-07-01 00:00:00');
INSERT INTO tbl_branch VALUES('shop03','滨江店','杭州','2024-11-11 00:00:00');

CREATE TABLE tbl_goods(goodsID varchar(10) PRIMARY KEY, goodsName varchar(40) NOT NULL, unit char(4), price money, stop char(1));
INSERT INTO tbl_goods VALUES('D001','红烧牛肉面','碗',28.00,'N');
INSERT INTO tbl_goods VALUES('D002','宫保鸡丁','份',36.50,'N');
INSERT INTO tbl_goods VALUES('D003','扬州炒饭','份',22.00,'N');
INSERT INTO tbl_goods VALUES('D004','酸梅汤','杯',8.00,'N');
INSERT INTO tbl_goods VALUES('D005','小笼包','笼',18.00,'Y');

CREATE TABLE tbl_sale(saleID INTEGER PRIMARY KEY AUTOINCREMENT, branchID varchar(10), goodsID varchar(10), qty int, amount money, saleTime datetime);
INSERT INTO tbl_sale(branchID,goodsID,qty,amount,saleTime) VALUES('shop01','D001',2,56.00,'2026-12-11 11:42:10');
INSERT INTO tbl_sale(branchID,goodsID,qty,amount,saleTime) VALUES('shop01','D004',2,16.00,'2026-12-11 11:42:10');
INSERT INTO tbl_sale(branchID,goodsID,qty,amount,saleTime) VALUES('shop02','D002',1,36.50,'2026-12-11 12:05:33');
INSERT INTO tbl_sale(branchID,goodsID,qty,amount,saleTime) VALUES('shop02','D003',3,66.00,'2026-12-11 18:20:01');
INSERT INTO tbl_sale(branchID,goodsID,qty,amount,saleTime) VALUES('shop03','D001',1,28.00,'2026-12-12 09:15:47');

CREATE TABLE tbl_payFlow(OperDate datetime, CustID varchar(20), productno varchar(10), unitQty int, sheetAmt money);
INSERT INTO tbl_payFlow VALUES('2026-11-20 10:00:00','JXS001','DINE',3,2997.00);
INSERT INTO tbl_payFlow VALUES('2026-12-02 15:30:00','JXS001','MART',1,1999.00);
CREATE TABLE tbl_jxsInfo(userID varchar(20) PRIMARY KEY, CreateDate datetime, UserXCat varchar(20), userYCat varchar(20));
INSERT INTO tbl_jxsInfo VALUES('JXS001','2025-05-06 00:00:00','华东','A');
CREATE TABLE tbl_crmUser(userID varchar(20), userName varchar(40), userType varchar(20), remark varchar(50), UserTel varchar(20), UserQQ varchar(20));
COMMIT;
