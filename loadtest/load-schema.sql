-- The load run's tables, made beside the system's own before the service
-- starts. Every row of load_rows keeps the transaction it was inserted in,
-- and every transaction that inserted such rows writes itself into
-- load_commits as it commits (in the same transaction, so the log and the
-- rows commit or vanish together).
create table load_rows (client integer not null, seq integer not null, note varchar(20), tx bigint,
  constraint pk_load_rows primary key (client, seq));
create table load_commits (tx bigint not null, constraint pk_load_commits primary key (tx));
create table load_items (id varchar(20) not null, client integer, note varchar(40),
  constraint pk_load_items primary key (id));
create table load_refs (id integer not null, item_id varchar(20),
  constraint pk_load_refs primary key (id),
  constraint fk_load_refs foreign key (item_id) references load_items (id));
create table load_big (id integer not null, a varchar(40), b integer, c double precision,
  constraint pk_load_big primary key (id));
-- What the disk-full fault grows the database with.
create generator load_fill_id;
create table load_fill (id integer not null, a varchar(200), constraint pk_load_fill primary key (id));
-- Every password change with the transaction it ran in, which marks that
-- transaction for load_commits as an insert into load_rows does.
create generator load_pwd_id;
create table load_pwd (id integer not null, uid varchar(20), pwd varchar(20), tx bigint,
  constraint pk_load_pwd primary key (id));
commit;
set term ^;
create trigger load_rows_tx for load_rows before insert as
begin
  new.tx = current_transaction;
  rdb$set_context('USER_TRANSACTION', 'LOAD_ROWS', '1');
end^
create trigger load_commit_log on transaction commit as
begin
  if (rdb$get_context('USER_TRANSACTION', 'LOAD_ROWS') is not null) then
    update or insert into load_commits (tx) values (current_transaction) matching (tx);
end^
create trigger load_pwd_log for bempl after update as
begin
  if (new.pwd is distinct from old.pwd) then
  begin
    insert into load_pwd (id, uid, pwd, tx) values (gen_id(load_pwd_id, 1), new.uid, new.pwd, current_transaction);
    rdb$set_context('USER_TRANSACTION', 'LOAD_ROWS', '1');
  end
end^
create trigger load_fill_id for load_fill before insert as
begin
  new.id = gen_id(load_fill_id, 1);
end^
-- Users load1..load300 of the demo group (with the login right), each
-- with an item that a reference holds, and the rows of the large result.
execute block as
  declare i integer = 1;
begin
  while (i <= 300) do
  begin
    insert into bempl (uid, code, pwd, name, gid, valid) values ('L' || :i, 'load' || :i, 'p0', 'load' || :i, 1, 1);
    insert into load_items (id, client, note) values ('R' || :i, :i, 'referenced');
    insert into load_refs (id, item_id) values (:i, 'R' || :i);
    i = i + 1;
  end
  i = 0;
  while (i < 20000) do
  begin
    insert into load_big (id, a, b, c) values (:i, 'row ' || :i || ' of the large result', :i * 3, :i / 7.0);
    i = i + 1;
  end
end^
set term ;^
commit;
