#pragma once

// The products description fetched from the products service.
// Owned by the application context, which creates it at construction and
// deletes it at destruction.
class ProductsData {
 public:
  ProductsData();
  ~ProductsData();
  ProductsData(const ProductsData&) = delete;
  ProductsData& operator=(const ProductsData&) = delete;
};
