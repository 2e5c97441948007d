{* Product page *}
<h1>{$product.name|escape}</h1>
{if $product.stock > 0}
  <p>In stock: {$product.stock}</p>
{else}
  <p>{"Sold out"}</p>
{/if}
{assign var="label" value="tag"}
{foreach $product.tags as $tag}<span>{$tag}</span>{/foreach}
