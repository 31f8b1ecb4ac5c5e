-- The demo database: a small shop with customers and their orders.
create table customers (
  id integer primary key,
  name varchar(40) not null,
  city varchar(40) not null
);
create table orders (
  id integer primary key,
  customer_id integer not null references customers (id),
  item varchar(40) not null,
  amount numeric(8,2) not null,
  ordered date not null
);
insert into customers values (1, 'Ada O''Brien', 'Cork');
insert into customers values (2, 'Bram Smith', 'York');
insert into customers values (3, 'Cleo Jones', 'York');
insert into orders values (1, 1, 'Lamp', 24.50, '2024-03-01');
insert into orders values (2, 1, 'Desk', 180.00, '2024-03-09');
insert into orders values (3, 2, 'Chair', 65.25, '2024-04-02');
insert into orders values (4, 3, 'Shelf', 49.90, '2024-04-15');
insert into orders values (5, 3, 'Lamp', 24.50, '2024-05-20');
-- The guest book that the guest book form (templates/guestbook.zrm) writes
-- into without template code.
create table guestbook (
  id integer primary key,
  name varchar(40) not null,
  city varchar(40),
  visits integer,
  signed date
);
insert into guestbook values (1, 'Ada O''Brien', 'Cork', 3, '2024-03-01');
insert into guestbook values (2, 'Jürgen Müller-Lüdenscheidt von Großkönig', 'Łódź', 1, '2024-03-04');
insert into guestbook values (3, '王秀英', '北京市', 2, '2024-03-07');
