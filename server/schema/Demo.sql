-- Demo data for a fresh DB/DB.FDB (after Pellsrv.sql): two groups and one
-- user in each. Text columns hold code page 936 bytes, so the Chinese names
-- are written as byte strings.
--
--   code     password  group              logs in
--   demo     demo      1 演示组 (right)    yes, as 演示用户
--   nologin  nologin   2 无权组 (no right) no: "登录失败：用户名密码错误或没有登录权限！"

-- 演示组: bit 0 of the first purview byte is the right to log in.
insert into bgrou (gid, gname, purview)
  values (1, x'D1DDCABED7E9', x'0100000000000000');
-- 无权组: the same rights unit with the login bit clear.
insert into bgrou (gid, gname, purview)
  values (2, x'CEDEC8A8D7E9', x'0000000000000000');

-- 演示用户
insert into bempl (uid, code, pwd, name, gid, valid)
  values ('U0001', 'demo', 'demo', x'D1DDCABED3C3BBA7', 1, 1);
-- 无权用户
insert into bempl (uid, code, pwd, name, gid, valid)
  values ('U0002', 'nologin', 'nologin', x'CEDEC8A8D3C3BBA7', 2, 1);
