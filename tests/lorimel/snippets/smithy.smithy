$version: "2"
// Weather service
namespace example.weather

@paginated(inputToken: "token", pageSize: "size")
service Weather {
    version: "2024-01-01"
    operations: [GetForecast]
}

structure Forecast {
    @required
    chance: Float
    days: Integer = 7
}
