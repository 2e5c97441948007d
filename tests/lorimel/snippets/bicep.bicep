// A storage account
param location string = resourceGroup().location
@minLength(3)
param name string

resource sa 'Microsoft.Storage/storageAccounts@2023-01-01' = {
  name: name
  location: location
  sku: { name: 'Standard_LRS' }
  kind: 'StorageV2'
  properties: { supportsHttpsTrafficOnly: true, retention: 7 }
}
output id string = sa.id
