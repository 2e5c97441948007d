import { Route } from "react-router";

export function App({ items }) {
  const total = items.length;
  return (
    <Layout title="Shop" count={total > 1 ? total : 0}>
      {items.map((it) => <Item key={it.id} {...it} />)}
      <Route path="/cart" element={<Cart />} />
    </Layout>
  );
}
